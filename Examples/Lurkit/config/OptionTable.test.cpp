/*
 * Runs a small option table through parsing and help output and compares the results as plain
 * text. The table's actions and the operand callback append to one shared string, so a single
 * expected string shows what was called, with which value and in which order. A refusal arrives as
 * an exception and is appended to the same string, which lets accepted and refused command lines
 * share one list of cases. The help test prints the same rows at two column widths.
 */
#include "Examples/Lurkit/config/OptionTable.hpp"

#include <gtest/gtest.h>

namespace {

    using lurkit::Option;
    using lurkit::OptionError;

    // A table of its own: what each taking does is written down, in order.
    struct Traced
    {
        // The actions write here through a captured this, so the object has to outlive any table
        // made from it.
        std::string trace;

        lurkit::OptionTable table()
        {
            // Keeps an absent value apart from an empty one: --level leaves "level ", --level=
            // leaves "level= ".
            auto note = [this](char const * name) {
                return [this, name](std::optional<std::string> const & v) {
                    trace += std::string(name) + (v ? "=" + *v : "") + " ";
                };
            };
            // The row with no name and a null action is a heading, which help prints as it stands.
            // The true that ends the help row goes with the case where --bogus after -h draws no
            // refusal.
            return lurkit::OptionTable({
                { "all", 'a', Option::none, "", "every one", note("all") },
                { "number", 'n', Option::required, "N", "a number", note("number") },
                { "level", 0, Option::optional, "LEVEL", "how much\nat most", note("level") },
                { "", 0, Option::none, "", "\nThe rest:\n", nullptr },
                { "long-and-named", 'l', Option::required, "SOMETHING[:MORE]", "on the next line",
                  note("long") },
                { "leave", 0, Option::none, "", "", note("leave") },
                { "help", 'h', Option::none, "", "this text", note("help"), true },
            });
        }

        std::string parse(std::vector<char const *> words)
        {
            // Stands where argv[0] would be and shows up in no expected trace. No null pointer
            // follows the last word, so the count passed to parse is what marks the end.
            words.insert(words.begin(), "prog");
            trace.clear();
            try {
                table().parse(int(words.size()), words.data(), [this](std::string const & w) {
                    trace += "<" + w + "> ";
                });
            } catch (OptionError const & e) {
                // The trace so far is kept, which shows that actions ahead of the bad word have
                // already run. The kind is written as a number, so renumbering the kinds changes
                // the expected strings.
                return trace + "! " + std::to_string(e.kind()) + " " + e.word() + ": " + e.what();
            }
            return trace;
        }
    };

}

TEST(OptionTable, readsTheWordsAsGetoptLongDoes)
{
    std::pair<std::vector<char const *>, std::string> const cases[] = {
        { {}, "" },
        // Operands in order among the options; "-" is one; "--" ends the options.
        { { "x", "-a", "y", "-", "--", "-a", "--all" }, "<x> all <y> <-> <-a> <--all> " },
        // Bundles, attached values, the next word as the value whatever it is.
        { { "-aan5", "-n", "-1", "-an", "--" }, "all all number=5 number=-1 all number=-- " },
        { { "--number=7", "--number", "8", "--number=" }, "number=7 number=8 number= " },
        // An optional value only after '='.
        { { "--level", "x", "--level=", "--level=2" }, "level <x> level= level=2 " },
        // Exact names first, then a prefix of one name only.
        { { "--le", "--lev=1", "--leave", "--a", "--long=z" },
          "! 2 --le: option '--le' is ambiguous; possibilities: '--level' '--leave'" },
        { { "--lev=1", "--leave", "--a", "--long=z", "--h" }, "level=1 leave all long=z help " },
        // Nothing after the last option is read, not even a refusal.
        { { "-a", "-h", "--bogus", "x" }, "all help " },
        { { "x", "--help=1" }, "<x> ! 4 --help: option '--help' doesn't allow an argument" },
        // Refusals in the GNU tools' words, after what came before them.
        { { "-a", "-x" }, "all ! 0 x: invalid option -- 'x'" },
        { { "-ax" }, "all ! 0 x: invalid option -- 'x'" },
        { { "-a=1" }, "all ! 0 =: invalid option -- '='" },
        { { "--bogus=1" }, "! 1 --bogus=1: unrecognized option '--bogus=1'" },
        { { "--=1" }, "! 1 --=1: unrecognized option '--=1'" },
        { { "--al=1" }, "! 4 --all: option '--all' doesn't allow an argument" },
        { { "-n" }, "! 3 --number: option '--number' requires an argument" },
        { { "-an" }, "all ! 3 --number: option '--number' requires an argument" },
        { { "x", "--num" }, "<x> ! 3 --number: option '--number' requires an argument" },
    };
    for (auto const & [words, expected] : cases) {
        std::string shown;
        for (char const * w : words)
            shown += std::string(w) + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(expected, Traced().parse(words));
    }
}

TEST(OptionTable, helpLinesFromTheSameRows)
{
    Traced t;
    // With its indent, "-n, --number N" is 16 columns wide, so text starting at 19 follows after
    // three blanks, and at 18 after two. "--level[=LEVEL]" takes 21, so its text goes to lines of
    // its own.
    EXPECT_EQ("  -a, --all        every one\n"
              "  -n, --number N   a number\n"
              "      --level[=LEVEL]\n"
              "                   how much\n"
              "                   at most\n"
              "\n"
              "The rest:\n"
              "  -l, --long-and-named SOMETHING[:MORE]\n"
              "                   on the next line\n"
              "      --leave\n"
              "  -h, --help       this text\n",
              t.table().help(19));
    // Names that leave just two blanks still share the line.
    EXPECT_EQ(0u, t.table().help(18).find("  -a, --all       every one\n  -n, --number N  a number\n"
                                          "      --level[=LEVEL]\n"));
}
