#ifndef LURKIT_CONFIG_OPTIONTABLE_HPP
#define LURKIT_CONFIG_OPTIONTABLE_HPP

// The options of a program's command line, each one row: its names, whether it takes a
// value, its text in --help and what taking it does. One table gives both the parsing
// and the help's option lines, for both programs; adding an option is one row here and
// its reading where the program reads the values.
//
// The words are read as GNU getopt_long reads them, with the GNU tools' messages:
// options and operands in any order (operands come back in order, whatever
// POSIXLY_CORRECT says), bundled short options ("-aswt"), attached values ("-p5000",
// "--port=5000") or the next word as the value ("--port 5000", "-p -1" too), exact long
// names first and then unambiguous prefixes ("--vers"), "--" ends the options. An
// optional value comes only after '=', so that an operand after the option stays one.

#include "Examples/Lurkit/config/GroupSpec.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lurkit {

    // Why the words were refused, beside what() in the GNU tools' words.
    class OptionError : public BadArgument
    {
    public:
        enum Kind {
            unknownShort,               ///< "invalid option -- 'x'"
            unknownLong,                ///< "unrecognized option '--bogus'"
            ambiguous,                  ///< "option '--st' is ambiguous; possibilities: ..."
            needsValue,                 ///< "option '--port' requires an argument"
            takesNoValue,               ///< "option '--stats' doesn't allow an argument"
        };

        OptionError(Kind kind, std::string word, std::string const & what);

        Kind kind() const;              ///< what is wrong
        std::string const & word() const;   ///< the word, or for unknownShort the letter

    private:
        Kind kind_;
        std::string word_;
    };

    struct Option
    {
        enum Value { none, required, optional };
        // The value of one taking of the option; none for an option without, or an
        // optional one given without.
        using Take = std::function<void(std::optional<std::string> const & value)>;

        std::string name;               ///< the long name, without "--"; "" for a line of text
        char letter = 0;                ///< the short option; 0 for none
        Value value = none;             ///< optional: only as --name=VALUE
        std::string valueName;          ///< in --help: "PORT"; "" for none
        std::string help;               ///< in --help: its lines, or the line of text itself
        Take take;                      ///< what taking it does; may be empty
        bool last = false;              ///< nothing after it is read (--help, --version)
    };

    class OptionTable
    {
    public:
        // rows in the order of --help, which is also the order an ambiguous prefix lists
        // its possibilities in.
        explicit OptionTable(std::vector<Option> rows);

        // Takes each option of argv[1..argc) in order and gives every operand to operand,
        // in order; stops after an option that is last. Throws OptionError.
        void parse(int argc, char const * const * argv,
                   std::function<void(std::string const &)> const & operand) const;

        // The option lines of --help: "  -p, --port PORT" then its help from column on,
        // or on the next line when the names reach it; a line of text as it is.
        std::string help(std::size_t column) const;

    private:
        Option const * byLetter(char letter) const;
        // The option a long name (before any '=') names; throws when none or several.
        Option const & byName(std::string const & word, std::string const & name) const;

        std::vector<Option> rows_;
    };

}

#endif
