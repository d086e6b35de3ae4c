#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "host/script_terminal.h"
#include "support/recording_terminal.h"
#include "support/temporary_folder.h"

namespace kv {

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
