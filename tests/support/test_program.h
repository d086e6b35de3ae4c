#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "support/memory_midi_device.h"
#include "support/recording_terminal.h"
#include "support/script_terminal.h"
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

// While it lives, standard output (or another stream: stderr) goes to a file of the current
// folder, as the program's lines after the exit screen would reach a terminal.
class StandardOutputInFile {
  public:
    explicit StandardOutputInFile(const char* name, FILE* stream = stdout)
        : stream_(stream), fd_(fileno(stream)) {
        std::fflush(stream_);
        kept_ = dup(fd_);
        if (!std::freopen(name, "w", stream_)) ADD_FAILURE() << "cannot write " << name;
    }
    ~StandardOutputInFile() {
        std::fflush(stream_);
        dup2(kept_, fd_);
        close(kept_);
    }
    StandardOutputInFile(const StandardOutputInFile&) = delete;
    StandardOutputInFile& operator=(const StandardOutputInFile&) = delete;

  private:
    FILE* stream_;
    int fd_;
    int kept_;
};

// The whole program on the recording terminal, a manual clock and an in-memory MIDI device, in
// a fresh folder holding the test kv.cfg (and no start screen). A session ends as a real one does
// when its terminal goes away: `run` returns once the script has no keys left, and the console
// keeps what the last command drew.
struct TestProgram : ::testing::Test {
    TemporaryFolder folder;
    ManualClock clock;
    EventWait events{clock};
    RecordingTerminal terminal;
    MemoryMidiDevice midi{clock};
    Program program{HostParts{clock, events, terminal, midi}};

    TestProgram() {
        events.addSource(&terminal);
        EXPECT_TRUE(writeConfiguration(testConfigurationDocument()));
    }
    /// Types the keys of a text, each a millisecond after the one before, so that the screen is
    /// recorded before each of them.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) terminal.type(keyForChar(*p), kMillisecond);
    }
    /// Types one key a millisecond after the one before.
    void type(KeyCode key) { terminal.type(key, kMillisecond); }
    /// Runs the program until the script has no keys left, which ends it as a terminal gone.
    void runScript() {
        EXPECT_EQ(program.run(), kExitFatal) << "the program ended before the script";
    }

    SongDocument& document() { return program.document; }
    EditorScreen& editor() { return program.editor; }
    ConsoleScreen& console() { return program.console; }
    /// The characters of a screen line from one column to another.
    std::string text(int line, int from, int to) {
        std::string s;
        for (int c = from; c <= to; ++c) s += static_cast<char>(console().cellAt(c, line).ch);
        return s;
    }
    /// The cells of one grid line, steps 0..63.
    std::string gridLine(int line) { return text(4 + line, 16, 79); }
};

}  // namespace kv
