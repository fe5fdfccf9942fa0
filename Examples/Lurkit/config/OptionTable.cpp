/*
 * Reads a command line against a table of option rows and writes the option lines of the help from
 * the same rows. parse goes through the words from left to right, finds the row by letter or by
 * name and calls its take with the value, so options before a bad word have already taken effect
 * when OptionError is thrown. Rows without a name are plain text for the help, and both lookups
 * skip them. The lookups return pointers or references into rows_, which stay valid because the
 * methods here that use them are const.
 */
#include "Examples/Lurkit/config/OptionTable.hpp"

#include <utility>

lurkit::OptionError::OptionError(Kind kind, std::string word, std::string const & what)
    : BadArgument(what), kind_(kind), word_(std::move(word))
{}

lurkit::OptionError::Kind lurkit::OptionError::kind() const
{
    return kind_;
}

std::string const & lurkit::OptionError::word() const
{
    return word_;
}

lurkit::OptionTable::OptionTable(std::vector<Option> rows) : rows_(std::move(rows))
{}

// Null when no row has the letter; the first row wins if two share it.
lurkit::Option const * lurkit::OptionTable::byLetter(char letter) const
{
    for (Option const & o : rows_)
        if (!o.name.empty() && o.letter != 0 && o.letter == letter)
            return &o;
    return nullptr;
}

// name is what gets compared, without dashes or value; word is the original text, kept for the
// error.
lurkit::Option const & lurkit::OptionTable::byName(std::string const & word,
                                                   std::string const & name) const
{
    // An exact name must win before prefixes are tried, or an option whose name begins another's
    // could never be given.
    for (Option const & o : rows_)
        if (!o.name.empty() && o.name == name)
            return o;
    // A prefix of one name only; "--=1" is a prefix of none.
    Option const * found = nullptr;
    std::string candidates;
    unsigned n = 0;
    // The empty name is excluded because it would be a prefix of every row.
    for (Option const & o : rows_)
        if (!name.empty() && !o.name.empty() && o.name.compare(0, name.size(), name) == 0) {
            found = &o;
            candidates += " '--" + o.name + "'";
            ++n;
        }
    if (n == 0)
        throw OptionError(OptionError::unknownLong, word, "unrecognized option '" + word + "'");
    if (n > 1)
        throw OptionError(OptionError::ambiguous, word,
                          "option '--" + name + "' is ambiguous; possibilities:" + candidates);
    return *found;
}

void lurkit::OptionTable::parse(int argc, char const * const * argv,
                                std::function<void(std::string const &)> const & operand) const
{
    // Runs the row's action, then tells parse whether to stop reading.
    auto take = [](Option const & o, std::optional<std::string> const & value) {
        if (o.take)
            o.take(value);
        return o.last;
    };
    auto needsValue = [](Option const & o) {
        return OptionError(OptionError::needsValue, "--" + o.name,
                           "option '--" + o.name + "' requires an argument");
    };
    for (int k = 1; k < argc; ++k) {
        std::string const word = argv[k];
        if (word == "--") {
            // Everything after "--" is an operand, even words that start with '-'.
            for (++k; k < argc; ++k)
                operand(argv[k]);
            return;
        }
        if (word.size() < 2 || word[0] != '-') {
            operand(word);              // "-" too, as getopt_long has it
            continue;
        }
        if (word[1] == '-') {
            std::size_t const equals = word.find('=');
            // For "--port=5000" equals is 6, so four characters from 2 give "port". Without '='
            // equals is npos, and npos - 2 is still so large that substr runs to the end of the
            // word.
            Option const & o = byName(word, word.substr(2, equals - 2));
            std::optional<std::string> value;
            if (equals != std::string::npos) {
                if (o.value == Option::none)
                    throw OptionError(OptionError::takesNoValue, "--" + o.name,
                                      "option '--" + o.name + "' doesn't allow an argument");
                value = word.substr(equals + 1);
            } else if (o.value == Option::required) {
                if (k + 1 == argc)
                    throw needsValue(o);
                // The next word is taken whatever it looks like, so "--port -1" gives "-1"; k
                // moves past it.
                value = argv[++k];
            }
            if (take(o, value))
                return;
            continue;
        }
        // A bundle of short options; one that takes a value takes the rest of the word,
        // or else the next word.
        for (std::size_t at = 1; at < word.size(); ++at) {
            Option const * o = byLetter(word[at]);
            if (!o)
                throw OptionError(OptionError::unknownShort, std::string(1, word[at]),
                                  std::string("invalid option -- '") + word[at] + "'");
            std::optional<std::string> value;
            // In "-ap5000", with p taking a value, p is at 2 and gets "5000". An optional value is
            // never read here: the letters after it are further options.
            if (o->value == Option::required) {
                if (at + 1 < word.size())
                    value = word.substr(at + 1);
                else if (k + 1 < argc)
                    value = argv[++k];
                else
                    throw needsValue(*o);
                // Ends the bundle, since its remaining letters were the value.
                at = word.size();
            }
            if (take(*o, value))
                return;
        }
    }
}

std::string lurkit::OptionTable::help(std::size_t column) const
{
    std::string text;
    for (Option const & o : rows_) {
        if (o.name.empty()) {
            text += o.help;
            continue;
        }
        // Both beginnings are 8 characters wide, so long names line up with or without a letter.
        std::string line = o.letter ? std::string("  -") + o.letter + ", --" : "      --";
        line += o.name;
        if (!o.valueName.empty())
            line += (o.value == Option::optional ? "[=" + o.valueName + "]" : " " + o.valueName);
        // Two blanks at least between the names and the help.
        if (o.help.empty())
            line += "\n";
        else if (line.size() + 2 <= column)
            line.resize(column, ' ');
        else
            line += "\n" + std::string(column, ' ');
        // The first help line continues the names; later ones are indented to column. A newline at
        // the very end of the help adds no empty line, because from then equals the size.
        for (std::size_t from = 0; from < o.help.size();) {
            std::size_t const end = o.help.find('\n', from);
            if (from > 0)
                line += std::string(column, ' ');
            line += o.help.substr(from, end == std::string::npos ? end : end - from) + "\n";
            from = end == std::string::npos ? o.help.size() : end + 1;
        }
        text += line;
    }
    return text;
}
