/*
 * Sorts a subcommand's arguments in one pass from left to right into the names, flags and values
 * of `out`, stopping at the first that does not fit. An empty result means success or help, so
 * callers look at `out.help` before they use the names.
 */
#include "app/subcommand_arguments.h"

#include <algorithm>

namespace kv {

namespace {

bool listed(std::initializer_list<const char*> list, const std::string& option) {
    return std::any_of(list.begin(), list.end(), [&](const char* o) { return option == o; });
}

}  // namespace

bool SubcommandArguments::has(const char* flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::string splitArguments(const std::vector<std::string>& args,
                           std::initializer_list<const char*> flags,
                           std::initializer_list<const char*> valued, SubcommandArguments& out) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            out.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            return {};
        }
        // "-f" is rewritten only as a whole argument: "-f=x" is cut to "-f" below and refused as
        // unknown. The cut is at the first '=', so "--table=a=b" gives "--table" and "a=b".
        std::string option = arg == "-f" ? "--force" : arg, value;
        const std::string::size_type equals = arg.find('=');
        if (equals != std::string::npos) {
            option = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (listed(flags, option)) {
            if (equals != std::string::npos) return option + " takes no value";
            out.flags.push_back(option);
            continue;
        }
        if (!listed(valued, option)) return "unknown option " + option;
        if (equals == std::string::npos) {
            if (i + 1 >= args.size()) return option + " needs a value";
            // The next argument is taken whatever it looks like: "--channel --force" makes
            // "--force" the value, not a flag.
            value = args[++i];
        }
        out.values.emplace_back(option, value);
    }
    return {};
}

}  // namespace kv
