#include "Examples/Lurkit/config/GroupsFile.hpp"

#include "Examples/Lurkit/config/GroupSpec.hpp"

#include <algorithm>
#include <cctype>

namespace {

    using lurkit::BadArgument;

    bool blank(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    }

    std::string_view trimmed(std::string_view s)
    {
        while (!s.empty() && blank(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && blank(s.back()))
            s.remove_suffix(1);
        return s;
    }

    // Whether s starts with prefix, in any case (UDP:// is udp://).
    bool startsWith(std::string_view s, std::string_view prefix)
    {
        return s.size() >= prefix.size()
            && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
                   return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
               });
    }

}

std::string lurkit::groupOfLine(std::string_view line)
{
    std::string_view text = trimmed(line);
    // No GROUP holds a '#': what follows one is a comment (#EXTM3U, #EXTINF among them).
    text = trimmed(text.substr(0, text.find('#')));
    if (text.empty())
        return "";
    std::size_t const scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        std::string const url(text);
        if (!startsWith(text, "udp://") && !startsWith(text, "rtp://"))
            throw BadArgument("'" + std::string(text.substr(0, scheme + 3))
                              + "' is not udp:// or rtp://");
        text.remove_prefix(scheme + 3);
        // Reading options (pkt_size=, localaddr=...) would change what is joined unseen.
        if (text.find_first_of("?/") != std::string_view::npos)
            throw BadArgument("'" + url + "': a URL with a path or options is not a group");
        // udp://@GROUP is any source; udp://SOURCE@GROUP as on the command line.
        if (!text.empty() && text.front() == '@')
            text.remove_prefix(1);
    }
    if (std::find_if(text.begin(), text.end(), blank) != text.end())
        throw BadArgument("one group a line, not '" + std::string(text) + "'");
    return std::string(text);
}

std::vector<lurkit::FileGroup> lurkit::readGroups(std::istream & in, std::string const & name)
{
    std::vector<FileGroup> groups;
    std::string line;
    unsigned long number = 0;
    for (;;) {
        // A line at a time, never more than the bound: a file without newlines (a
        // binary one) costs no more than a line.
        line.clear();
        bool more = false;
        for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
            more = true;
            if (c == '\n')
                break;
            if (line.size() == maxLineBytes)
                throw BadArgument(name + ":" + std::to_string(number + 1) + ": longer than "
                                  + std::to_string(maxLineBytes) + " bytes");
            line += char(c);
        }
        if (!more)
            break;
        ++number;
        std::string const origin = name + ":" + std::to_string(number);
        try {
            std::string group = groupOfLine(line);
            if (!group.empty())
                groups.push_back({ std::move(group), origin });
        } catch (BadArgument const & e) {
            throw BadArgument(origin + ": " + e.what());
        }
    }
    if (in.bad())
        throw BadArgument(name + ": cannot be read");
    if (groups.empty())
        throw BadArgument(name + ": no group in it");
    return groups;
}
