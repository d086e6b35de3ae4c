/*
 * Runs the whole program in a temporary folder where kv.cfg is absent or cannot be read, and
 * compares its exit code, standard output and standard error. The fixture changes the working
 * folder of the process, so the relative names used by the test and the program meet there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/program.h"
#include "support/script_terminal.h"
#include "support/test_program.h"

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
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/kolvane-startup-XXXXXX";
        folder = mkdtemp(name);
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so that the process is not left in one that no
        // longer exists.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

// Without a readable kv.cfg the program stops with the original's message; standard error then says
// how to get one, or why the one there cannot be read.
TEST_F(EmptyFolder, MissingConfigurationStopsWithItsMessageAndExitCodeOne) {
    struct Case {
        const char* what;
        void (*make)();
        const char* saysOnStandardError;
    } cases[] = {
        {"none", [] {}, "kolvane: there is no kv.cfg in this folder; kolvane --init writes"},
        {"a folder", [] { std::filesystem::create_directory("kv.cfg"); },
         "kolvane: kv.cfg cannot be read: it is a folder\n"},
        {"a link to itself", [] { std::filesystem::create_symlink("kv.cfg", "kv.cfg"); },
         "kolvane: kv.cfg cannot be read: Too many levels of symbolic links\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left; a symbolic link is removed itself and not followed, so
        // the link to itself goes too.
        std::filesystem::remove_all("kv.cfg");
        c.make();
        ManualClock clock;
        EventWait events(clock);
        ScriptTerminal terminal;
        events.addSource(&terminal);
        NullMidiDevice midi;
        terminal.type(keyForChar(' '));
        Program program(HostParts{clock, events, terminal, midi});
        {
            // The block ends both redirections before the files are read.
            StandardOutputInFile output("stdout.txt");
            StandardOutputInFile errors("stderr.txt", stderr);
            EXPECT_EQ(program.run(), kExitFatal);
        }
        EXPECT_EQ(readAll(folder / "stdout.txt"),
                  "\nConfiguration file not present!\nKolvane 2.00 has terminated.\n\n");
        // A match at position 0 means the text starts with the expected words, so the first case
        // can leave out the rest of its advice.
        EXPECT_EQ(readAll(folder / "stderr.txt").rfind(c.saysOnStandardError, 0), 0u)
            << readAll(folder / "stderr.txt");
    }
}

}  // namespace
}  // namespace kv
