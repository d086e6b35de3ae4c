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
        char name[] = "/tmp/kolvane-startup-XXXXXX";
        folder = mkdtemp(name);
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

TEST_F(EmptyFolder, MissingConfigurationStopsWithItsMessageAndExitCodeOne) {
    ManualClock clock;
    EventWait events(clock);
    ScriptTerminal terminal(clock);
    events.addSource(&terminal);
    NullMidiDevice midi;
    terminal.type(keyForChar(' '));
    Program program(HostParts{clock, events, terminal, midi});
    {
        StandardOutputInFile output("stdout.txt");
        EXPECT_EQ(program.run(), kExitFatal);
    }
    EXPECT_EQ(readAll(folder / "stdout.txt"),
              "\nConfiguration file not present!\nKolvane 2.00 has terminated.\n\n");
}

}  // namespace
}  // namespace kv
