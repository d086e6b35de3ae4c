/*
 * Runs a table of argument lists through the command-line parser and checks, for each, either the
 * exact refusal text or the resulting link setting.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kv {
namespace {

TEST(LinkOption, IsOffUnlessAskedForAndLeadsTheTempoAlone) {
    struct Case {
        std::vector<std::string> args;
        // Compared only for accepted rows; a refused row leaves the loop before this is read.
        bool link;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {{}, false, nullptr},
        {{"--link"}, true, nullptr},
        {{"--link", "--clock-out", "--midi", "synth"}, true, nullptr},
        {{"--link", "--clock-in"}, true, "--link and --clock-in cannot both lead the tempo"},
        {{"--jack-transport", "lead", "--link"},
         true,
         "--link and --jack-transport cannot both lead the tempo"},
    };
    for (const Case& c : cases) {
        // The label is the last argument alone, so the third row reads "synth"; back() on an empty
        // list is undefined, hence the "(none)".
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        const CommandLine line = parseCommandLine(c.args, nullptr);
        if (c.error) {
            EXPECT_EQ(line.action, CommandLine::Action::Usage);
            EXPECT_EQ(line.error, c.error);
            continue;
        }
        EXPECT_EQ(line.action, CommandLine::Action::Run);
        EXPECT_EQ(line.sync.link, c.link);
    }
}

}  // namespace
}  // namespace kv
