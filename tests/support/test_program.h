#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "host/devices/paired_midi_device.h"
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

/// Makes one of the devices a program fixture runs over, on the fixture's clock.
using MakeDevice = std::function<std::unique_ptr<MidiDevice>(Clock&)>;

/// An in-memory device, what a program fixture runs over unless a test names others.
inline std::unique_ptr<MidiDevice> inMemory(Clock& clock) {
    return std::make_unique<MemoryMidiDevice>(clock);
}

// The whole program on the recording terminal and a manual clock, in a fresh folder holding the
// test kv.cfg (and no start screen), over the devices a test names: one that sounds and is
// listened to (by default in memory), or an output and an input paired as --midi with --midi-in.
// A session ends as a real one does when its terminal goes away: `run` returns once the script
// has no keys left, and the console keeps what the last command drew.
struct TestProgram : ::testing::Test {
    TemporaryFolder folder;
    ManualClock clock;
    EventWait events{clock};
    RecordingTerminal terminal;
    std::unique_ptr<MidiDevice> device;  // the one device, or the pair
    Program program;
    MemoryMidiDevice* sound = nullptr;  // the device that sounds, when it is in memory
    MemoryMidiDevice* input = nullptr;  // the one listened to (with one device, the same one)

    TestProgram() : TestProgram(inMemory) {}
    /// The program over an output device, and an input device beside it when one is given.
    explicit TestProgram(const MakeDevice& output, const MakeDevice& input = nullptr)
        : device(makeDevices(output, input)), program{HostParts{clock, events, terminal, *device}} {
        events.addSource(&terminal);
        EXPECT_TRUE(writeConfiguration(testConfigurationDocument()));
        if (auto* pair = dynamic_cast<PairedMidiDevice*>(device.get())) {
            sound = dynamic_cast<MemoryMidiDevice*>(&pair->output());
            this->input = dynamic_cast<MemoryMidiDevice*>(&pair->input());
        } else {
            sound = this->input = dynamic_cast<MemoryMidiDevice*>(device.get());
        }
    }
    /// Types the keys of a text, each a millisecond after the one before, so that the screen is
    /// recorded before each of them.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) type(keyForChar(*p));
    }
    /// Types one key a millisecond after the one before.
    void type(KeyCode key) { at(typedUntil_ + kMillisecond, key); }
    /// Types a key at a time on the manual clock, after the keys typed before it.
    void at(Nanos time, KeyCode key) {
        terminal.type(key, time - typedUntil_);
        typedUntil_ = time;
    }
    void at(Nanos time, char c) { at(time, keyForChar(c)); }
    /// Runs the program until the script has no keys left, which ends it as a terminal gone.
    void runScript() {
        EXPECT_EQ(program.run(), kExitFatal) << "the program ended before the script";
    }
    /// Ends the script with Escape a second after the last key, and runs it.
    void end() {
        at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
        runScript();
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

    Nanos typedUntil_ = 0;  // when the last key typed so far arrives

  private:
    std::unique_ptr<MidiDevice> makeDevices(const MakeDevice& output, const MakeDevice& in) {
        if (!in) return output(clock);
        return std::make_unique<PairedMidiDevice>(output(clock), in(clock));
    }
};

}  // namespace kv
