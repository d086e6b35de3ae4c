#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/program.h"
#include "host/script_terminal.h"

namespace kv {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh empty working folder for one test.
struct EmptyFolder : ::testing::Test {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path folder;
    void SetUp() override {
        char name[] = "/tmp/kolvane-startup-XXXXXX";
        folder = mkdtemp(name);
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

// Without a readable kv.cfg the program stops with the seed's message; standard error then says
// how to get one, or why the one there cannot be read.
TEST_F(EmptyFolder, MissingConfigurationStopsWithItsMessageAndExitCodeOne) {
    struct Case {
        const char* what;
        void (*make)();
        const char* saysOnStandardError;  // a regular expression
    } cases[] = {
        {"none", [] {}, "there is no kv.cfg in this folder; kolvane --init writes"},
        {"a folder", [] { std::filesystem::create_directory("kv.cfg"); },
         "kv.cfg cannot be read: it is a folder"},
        {"a link to itself", [] { std::filesystem::create_symlink("kv.cfg", "kv.cfg"); },
         "kv.cfg cannot be read: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("kv.cfg");
        c.make();
        EXPECT_EXIT(
            {
                std::freopen("stdout.txt", "w", stdout);
                ManualClock clock;
                EventWait events(clock);
                ScriptTerminal terminal(clock);
                events.addSource(&terminal);
                NullMidiDevice midi;
                terminal.type(keyForChar(' '));
                Program program(HostParts{clock, events, terminal, midi});
                program.run();
            },
            ::testing::ExitedWithCode(1), c.saysOnStandardError);
        EXPECT_EQ(readAll(folder / "stdout.txt"),
                  "\nConfiguration file not present!\nKolvane 2.00 has terminated.\n\n");
    }
}

}  // namespace
}  // namespace kv
