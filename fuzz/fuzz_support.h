#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/clock.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "song/song_document.h"
#include "support/memory_midi_device.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

// Helpers shared by the fuzz targets: a scratch folder that is the current folder for the whole
// run, files made from the fuzz bytes, and the host pieces of the program in memory.
namespace kv::fuzz {

/// Stops the run with a message when an invariant of the code under test does not hold.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

/// Makes a fresh folder the current one, once per process; removed at exit. It lies in memory
/// where it can: every save ends with fsync, which a disk makes slow.
inline void enterTemporaryFolder() {
    static char folder[64];
    static const bool entered = [] {
        std::strcpy(folder, "/dev/shm/kolvane-fuzz-XXXXXX");
        if (mkdtemp(folder) == nullptr) {
            std::strcpy(folder, "/tmp/kolvane-fuzz-XXXXXX");
            if (mkdtemp(folder) == nullptr) std::abort();
        }
        if (chdir(folder) != 0) std::abort();
        std::atexit([] {
            std::string command = std::string("rm -rf '") + folder + "'";
            (void)!std::system(command.c_str());
        });
        return true;
    }();
    (void)entered;
}

/// Writes bytes to a file of the current folder.
inline void writeFile(const char* name, const uint8_t* data, size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

/// The console, the MIDI interface and the tick count on a manual clock and an in-memory device,
/// brought up as at start-up.
struct MemoryHost {
    ManualClock clock;
    EventWait events{clock};
    ScriptTerminal terminal;
    ConsoleScreen console{terminal, events};
    MemoryMidiDevice midi{clock};
    MpuPort mpu{events, midi};
    TempoClock tempo{clock};

    MemoryHost() {
        events.addSource(&terminal);
        int line = mpu.detectIrq(MpuPort::kBasePort);
        FUZZ_CHECK(mpu.install(MpuPort::kBasePort, line) == 1);
        mpu.sendCommand(MpuPort::kMidiThruOn);
        mpu.flushInput();
    }
};

/// A document as the reset leaves it, with the bundled defaults' settings.
inline SongDocument resetDocument() {
    SongDocument document;
    for (int p = 0; p < kPatterns; ++p)
        std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Pattern %d",
                      p + 1);
    for (int row = 0; row < kSlots; ++row) {
        std::snprintf(document.instruments[row].name, sizeof document.instruments[row].name,
                      "Drum %d", row);
        document.instruments[row].key = static_cast<int16_t>(35 + row);
    }
    for (char& c : document.songVector) c = '0';
    document.rebuildKeyRowMap();
    return document;
}

}  // namespace kv::fuzz
