#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kv {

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
