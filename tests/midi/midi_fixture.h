#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "editor/playback_view.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "midi/tempo_clock.h"
#include "song/song_document.h"
#include "support/console_test.h"
#include "support/memory_midi_device.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

namespace kv {

using Bytes = std::vector<uint8_t>;

// The MIDI side of the program on the test terminal, a manual clock and an in-memory device,
// brought up as at start-up, at 120 BPM (a tick is 15.625 ms), channel 10.
struct MidiFixture : ConsoleTest {
    MemoryMidiDevice midi{clock};
    MpuPort mpu{events, midi};
    TempoClock tempo{clock};
    SongDocument document;
    Transport transport{events, mpu, tempo, document};

    static constexpr Nanos kTick = 15'625'000;

    MidiFixture() {
        document.channel = 10;
        document.quantization = 16;
        for (int row = 0; row < kRows; ++row) document.instruments[row].key = 0;
        document.rebuildKeyRowMap();
    }

    /// Detects, installs and switches thru on, as start-up does; then forgets what was sent.
    void bringUp() {
        int line = mpu.detectIrq(MpuPort::kBasePort);
        ASSERT_EQ(mpu.install(MpuPort::kBasePort, line), 1);
        mpu.sendCommand(MpuPort::kMidiThruOn);
        mpu.flushInput();
        ASSERT_TRUE(tempo.setTempo(document, 120));
        midi.clearSent();
    }

    /// Runs the event wait on the manual clock up to a time.
    void runUntil(Nanos time) {
        while (clock.now() < time) events.wait(time);
    }

    /// The times at which a step's first byte (all notes off on channel 10) left.
    std::vector<Nanos> stepTimes() const {
        std::vector<Nanos> times;
        for (const auto& sent : midi.sent())
            if (sent.byte == 0xB9) times.push_back(sent.time);
        return times;
    }

    /// A song of a bar of 3/4, one of 7/8 and a triplet bar of 2.5 beats (9 beats), patterns 1..3,
    /// with a hit on every step of row 0.
    void makeSongOfMixedBars() {
        document.groove[0].length = 48;
        document.groove[1].length = 56;
        document.groove[2] = PatternGroove{PatternGroove::kStraightSwing, 30, PatternGrid::Triplet};
        for (int p = 0; p < 3; ++p)
            for (int step = 0; step < kSteps; ++step) document.patterns[p][0][step] = 100;
        document.songVector[0] = '1';
        document.songVector[1] = '2';
        document.songVector[2] = '3';
    }

    /// What a sync source's start plays: the live song, the original's song, or a loop of the
    /// current pattern.
    enum class Play { LiveSong, OriginalsSong, Loop };
    /// A starter for a sync source that plays so.
    std::function<bool(bool)> starterFor(Play play) {
        return [this, play](bool) {
            if (play == Play::Loop) {
                transport.playPattern();
                return true;
            }
            return transport.playSong(play == Play::LiveSong);
        };
    }

    /// Gives a row a key and rebuilds the map.
    void setKey(int row, int16_t key) {
        document.instruments[row].key = key;
        document.rebuildKeyRowMap();
    }

    /// The bytes of one step as playback sends them.
    static Bytes stepBytes(std::vector<std::pair<uint8_t, uint8_t>> hits, uint8_t closing = 34) {
        Bytes out{0xB9, 0x7B, 0x00, 0x99};
        for (auto [key, velocity] : hits) {
            out.push_back(key);
            out.push_back(velocity);
        }
        out.push_back(closing);
        out.push_back(0);
        return out;
    }
};

}  // namespace kv
