#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "host/script_terminal.h"

namespace kv {

// A fresh empty working folder for one test; the previous one comes back afterwards.
struct TemporaryFolder {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path path;
    TemporaryFolder() {
        char name[] = "/tmp/kolvane-test-XXXXXX";
        path = mkdtemp(name);
        std::filesystem::current_path(path);
    }
    ~TemporaryFolder() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

// The test terminal, keeping every screen it was shown: one for each time the program was about
// to wait for a key that had not come yet.
class RecordingTerminal : public ScriptTerminal {
  public:
    using ScriptTerminal::ScriptTerminal;
    void present(const ScreenImage& image) override {
        ScriptTerminal::present(image);
        frames.push_back(image);
    }
    std::vector<ScreenImage> frames;
};

/// A document with the settings and instrument rows of the test kv.cfg.
inline SongDocument testConfigurationDocument() {
    static const char* const names[] = {"Bass Drum", "Snare",    "Closed HH", "Open HH", "Low Tom",
                                        "Mid Tom",   "High Tom", "Crash",     "Ride",    "Clap"};
    SongDocument document;
    document.tempo = 120;
    for (int row = 0; row < kSlots; ++row) {
        if (row < 10) std::strncpy(document.instruments[row].name, names[row], 10);
        document.instruments[row].key = static_cast<int16_t>(row < 10 ? 36 + row : 0);
    }
    document.quantization = 16;
    document.channel = 10;
    document.introKey = 37;
    return document;
}

// A program in a fresh folder that holds a kv.cfg (and no start screen), on the recording
// terminal, a manual clock and no MIDI. Keys are typed one millisecond apart, so the screen is
// recorded before each of them.
struct TestProgram : ::testing::Test {
    TemporaryFolder folder;
    ManualClock clock;
    EventWait events{clock};
    RecordingTerminal terminal{clock};
    NullMidiDevice midi;
    Program program{HostParts{clock, events, terminal, midi}};

    TestProgram() {
        events.addSource(&terminal);
        EXPECT_TRUE(writeConfiguration(testConfigurationDocument()));
    }
    ~TestProgram() override {
        setCurrentFileName("<NONAME>");
        fileState().modifiedMarker = ' ';
    }
    /// Types the keys of a text.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) terminal.type(keyForChar(*p), kMillisecond);
    }
    /// Types one key.
    void type(KeyCode key) { terminal.type(key, kMillisecond); }
};

}  // namespace kv
