#ifndef LURKIT_CONFIG_GROUPSFILE_HPP
#define LURKIT_CONFIG_GROUPSFILE_HPP

// A file of groups (--groups-file): one GROUP a line in the command line's syntax, or a
// playlist line as IPTV tools write them, so that an M3U channel list is taken as it is.
//
//   # news and sport          a comment; so is every line starting '#' (#EXTM3U, #EXTINF:...)
//   239.1.1.1:5000            GROUP, as on the command line
//   udp://@239.1.1.2:5000     udp:// or rtp://, '@' and the GROUP
//   rtp://10.0.0.1@232.1.1.1:5004   a source-specific one
//   239.1.1.3  # weather      a comment after the group
//
// Blank lines are skipped; blanks around a line and a CR before its newline are not part
// of it. A line is at most maxLineBytes long.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace lurkit {

    // One group as the file gave it.
    struct FileGroup
    {
        std::string text;               ///< in the command line's syntax
        std::string origin;             ///< "FILE:LINE", for what is said of it
    };

    inline constexpr std::size_t maxLineBytes = 4096;

    // The group a line names in the command line's syntax (not yet checked as a GROUP),
    // or "" for a line that names none; throws BadArgument saying why it cannot be one.
    std::string groupOfLine(std::string_view line);

    // Every group of in, named name: throws BadArgument "NAME:LINE: why" for a bad line
    // and for a file without any group.
    std::vector<FileGroup> readGroups(std::istream & in, std::string const & name);

}

#endif
