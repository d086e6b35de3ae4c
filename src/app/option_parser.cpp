/*
 * Reads command-line arguments from left to right against a table of options and hands each option
 * or name to a callback, which can stop the reading with a message. An argument is matched first
 * exactly as written and only then split at its '='. Mistakes come back as text, empty for
 * success, and whatever the callback took before a mistake stays taken. splitArguments builds such
 * a table for a subcommand and sorts the results into its `out`.
 */
#include "app/option_parser.h"

#include <algorithm>

namespace kv {

namespace {

using Kind = OptionRow::Kind;

// The row an argument names as it is written, by its name or its alias.
const OptionRow* writtenRow(std::span<const OptionRow> table, const std::string& arg) {
    for (const OptionRow& row : table)
        if (arg == row.name || (!row.alias.empty() && arg == row.alias)) return &row;
    return nullptr;
}

// The row of an option given with "=VALUE": by its name only, and never a final one.
const OptionRow* valuedRow(std::span<const OptionRow> table, const std::string& name) {
    for (const OptionRow& row : table)
        if (name == row.name && row.kind != Kind::Final) return &row;
    return nullptr;
}

std::string missingValue(const OptionRow& row) {
    if (!row.missingValue.empty()) return std::string(row.missingValue);
    return std::string(row.name) + " needs a value";
}

}  // namespace

std::string parseOptions(const std::vector<std::string>& args, std::span<const OptionRow> table,
                         const OptionRules& rules, const OptionTaker& take) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument counts as a name. After "--" everything does, a second "--" included.
        if (optionsEnded || arg.empty() || arg[0] != '-' || (rules.dashesAreNames && arg == "-")) {
            if (std::string mistake = take(nullptr, arg); !mistake.empty()) return mistake;
            continue;
        }
        if (rules.dashesAreNames && arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionRow* row = writtenRow(table, arg);
        std::string value;
        // Nothing matched as written, so "--rate=44100" is split into "--rate" and "44100". Only
        // the first '=' splits: "--x=a=b" gives the value "a=b". Without a '=', name is the whole
        // argument and row stays null.
        if (row == nullptr) {
            const std::string::size_type equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (equals != std::string::npos) row = valuedRow(table, name);
            if (row != nullptr && row->kind == Kind::Flag) {
                if (!rules.quoteAsWritten) return name + " takes no value";
                row = nullptr;
            }
            if (row == nullptr) return "unknown option " + (rules.quoteAsWritten ? arg : name);
            value = arg.substr(equals + 1);
        } else if (row->kind == Kind::Valued) {
            // The next argument is the value even when it starts with '-', so "--gain -6" works.
            if (i + 1 >= args.size()) return missingValue(*row);
            value = args[++i];
        } else if (row->kind == Kind::MaybeValued && i + 1 < args.size() && !args[i + 1].empty() &&
                   args[i + 1][0] != '-') {
            value = args[++i];
        }
        // For a MaybeValued option, "--x=" differs from the bare name, so its empty value can be
        // refused below, while "--x" alone passes.
        const bool valueGiven =
            row->kind == Kind::Valued || (row->kind == Kind::MaybeValued && arg != row->name);
        if (valueGiven && row->emptyIsMissing && value.empty()) return missingValue(*row);
        if (std::string mistake = take(row, value); !mistake.empty()) return mistake;
        // The row is taken before this return, so "--help --bad" succeeds while "--bad --help"
        // reports the unknown option.
        if (row->kind == Kind::Final) return {};
    }
    return {};
}

bool SubcommandArguments::has(const char* flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Adds to `out` without clearing it, so the caller passes a fresh one.
std::string splitArguments(const std::vector<std::string>& args,
                           std::initializer_list<const char*> flags,
                           std::initializer_list<const char*> valued, SubcommandArguments& out) {
    std::vector<OptionRow> table{{.name = "--help", .kind = Kind::Final, .alias = "-h"}};
    for (const char* flag : flags)
        table.push_back({.name = flag, .alias = std::string_view(flag) == "--force" ? "-f" : ""});
    for (const char* option : valued) table.push_back({.name = option, .kind = Kind::Valued});
    return parseOptions(args, table, OptionRules{},
                        [&out](const OptionRow* row, const std::string& value) {
                            // No row of this table is MaybeValued, so the last branch is for
                            // Valued options. Ranges and repeated options are left to the caller.
                            if (row == nullptr)
                                out.names.push_back(value);
                            else if (row->kind == Kind::Final)
                                out.help = true;
                            else if (row->kind == Kind::Flag)
                                out.flags.emplace_back(row->name);
                            else
                                out.values.emplace_back(row->name, value);
                            return std::string();
                        });
}

}  // namespace kv
