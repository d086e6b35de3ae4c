#pragma once
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// One option of a command line: its name, whether it takes a value, and the words of its
// mistakes.
struct OptionRow {
    enum class Kind {
        Flag,         // given alone
        Valued,       // "--option VALUE" or "--option=VALUE"
        Final,        // given alone, and nothing after it is read (--help)
        MaybeValued,  // alone, "--option=VALUE", or "--option VALUE" when VALUE is no option
    };
    std::string_view name;  // "--midi"
    Kind kind = Kind::Flag;
    std::string_view alias = {};         // a short spelling ("-h"), taken only as it is written
    std::string_view missingValue = {};  // the mistake without a value; empty: "NAME needs a value"
    bool emptyIsMissing = false;         // an empty value counts as none
    int id = 0;                          // the caller's own number for the option
};

// How the words of a command line that are no options of its table are read.
struct OptionRules {
    // "-" is a name (standard output) and "--" ends the options; else both are unknown options.
    bool dashesAreNames = true;
    // A flag given a value and an unknown option are said as they are written ("unknown option
    // --x=1"); else by the option's name ("--x takes no value", "unknown option --x").
    bool quoteAsWritten = false;
};

// Takes one option of the table with its value (empty for a flag), or, with no row, a name; a
// non-empty answer is the usage mistake that stops the reading.
using OptionTaker = std::function<std::string(const OptionRow* row, const std::string& value)>;

/// Reads `args` in order against the table, handing each option and name to `take`; the usage
/// mistake ("unknown option --x", "--x needs a value", ...), empty when they all fit. A Final
/// option ends the reading.
std::string parseOptions(const std::vector<std::string>& args, std::span<const OptionRow> table,
                         const OptionRules& rules, const OptionTaker& take);

// The arguments of a subcommand (export, import, render) split by its options: the names in
// order, the flags given, and each option's value ("--option VALUE" or "--option=VALUE"). "--"
// ends the options; "-" is a name (standard output).
struct SubcommandArguments {
    std::vector<std::string> names;
    std::vector<std::string> flags;                           // as given, "-f" as "--force"
    std::vector<std::pair<std::string, std::string>> values;  // option, value, in order
    bool help = false;                                        // --help or -h

    /// True when the flag was given.
    bool has(const char* flag) const;
};

/// Splits `args` for a subcommand whose flags and valued options are listed; the usage error's
/// message ("unknown option --x", "--x needs a value", ...), empty when they fit.
std::string splitArguments(const std::vector<std::string>& args,
                           std::initializer_list<const char*> flags,
                           std::initializer_list<const char*> valued, SubcommandArguments& out);

}  // namespace kv
