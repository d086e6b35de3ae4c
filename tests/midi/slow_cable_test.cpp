// Dense steps on a cable slower than they are: a 1/64 step of 25 hits is 56 bytes, 17.9 ms on
// a 31250-baud wire, so above about 209 BPM the steps wait for the cable. They are written whole
// and late, never cut or dropped, the output never falls far behind, and the bottom line says
// that steps are late while they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "editor/delay_notice.h"
#include "editor/playback_view.h"
#include "host/devices/raw_midi_device.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "midi/transport.h"
#include "support/console_test.h"
#include "support/pty_cable.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kDenseRows = 25;
constexpr size_t kStepSize = 56;  // all notes off, the status, 25 pairs, the closing pair

// Every row on a key, a hit on every 1/64 step: the densest pattern there is.
void makeDense(SongDocument& document) {
    document.channel = 10;
    document.quantization = 16;
    for (int row = 0; row < kRows; ++row) {
        document.instruments[row].key = static_cast<int16_t>(row < kDenseRows ? 35 + row : 0);
        for (int step = 0; step < kSteps; ++step)
            document.patterns[0][row][step] = row < kDenseRows ? 100 : 0;
    }
    document.rebuildKeyRowMap();
}

// The number of whole steps a stream is made of; -1 when any byte is not where a step of the
// dense pattern puts it (a cut or dropped message).
long wholeSteps(const Bytes& stream) {
    Bytes step{0xB9, 0x7B, 0x00, 0x99};
    for (int row = 0; row < kDenseRows; ++row) {
        step.push_back(static_cast<uint8_t>(35 + row));
        step.push_back(100);
    }
    step.push_back(kPlaybackClosingKey);
    step.push_back(0);
    if (stream.size() % kStepSize != 0) return -1;
    for (size_t i = 0; i < stream.size(); ++i)
        if (stream[i] != step[i % kStepSize]) return -1;
    return static_cast<long>(stream.size() / kStepSize);
}

// On the manual clock: the steps come no faster than the wire carries them, and the bottom line
// says they are late while they are; at 120 BPM they fit and nothing is said.
struct SlowCable : ConsoleTest {
    PtyCable cable;
    RawMidiDevice device{cable.path, clock};
    MpuPort mpu{events, device};
    TempoClock tempo{clock};
    SongDocument document;
    Transport transport{events, mpu, tempo, document};
};

TEST_F(SlowCable, DenseStepsWaitForTheWireAndTheBottomLineSaysSo) {
    ASSERT_EQ(mpu.install(MpuPort::kBasePort, mpu.detectIrq(MpuPort::kBasePort)), 1);
    makeDense(document);
    const std::string notice = DelayNotice::kText;
    const auto noticeOn = [&](const ScreenImage& image) {
        std::string line;
        for (size_t i = 0; i < notice.size(); ++i)
            line += static_cast<char>(image.cells[24][DelayNotice::kColumn - 1 + i].ch);
        return line == notice;
    };
    struct Case {
        int16_t tempo;
        Nanos stepTime;  // what one step lasts: its time on the grid, or on the wire
        bool late;
    } cases[] = {
        {120, 31'250'000, false},
        {999, static_cast<Nanos>(kStepSize) * RawMidiDevice::kWireByteTime, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        ASSERT_TRUE(tempo.setTempo(document, c.tempo));
        cable.read();
        const ScreenImage before = console.image();
        terminal.frames.clear();
        const Nanos start = clock.now();
        terminal.type(keyForChar(' '), kSecond);
        ASSERT_TRUE(playUntilKey(console, transport, false));
        const Nanos played = clock.now() - start;
        // What the last step left collected goes out as the program waits on.
        for (const Nanos until = clock.now() + 100 * kMillisecond; clock.now() < until;)
            events.wait(until);

        const long steps = wholeSteps(cable.read());
        ASSERT_GT(steps, 0) << "a step arrived cut";
        // As many as fit the time played, and the two that the interface's buffer and the
        // cable hold at the end.
        const long fit = static_cast<long>(played / c.stepTime);
        EXPECT_GE(steps, fit - 1);
        EXPECT_LE(steps, fit + 3);
        long shown = 0;
        for (const ScreenImage& frame : terminal.frames) shown += noticeOn(frame);
        if (c.late)
            EXPECT_GT(shown, steps / 2);
        else
            EXPECT_EQ(shown, 0);
        EXPECT_FALSE(noticeOn(console.image())) << "the note stays after the run";
        EXPECT_EQ(console.image().cells[24][1].ch, before.cells[24][1].ch);
    }
}

// In real time, a reader that takes 3125 bytes a second from the cable, as a MIDI interface's
// wire does: every step arrives whole, none is dropped, and what is still on its way when the
// music stops is a few steps, not seconds of them. Two seconds a tempo, or
// KOLVANE_CABLE_SECONDS.
TEST(RawDeviceSlowCable, ASlowReaderGetsEveryStepWhole) {
    PtyCable cable;
    ASSERT_FALSE(cable.path.empty());
    MonotonicClock clock;
    EventWait events(clock);
    RawMidiDevice device(cable.path, clock);
    MpuPort mpu(events, device);
    TempoClock tempo(clock);
    SongDocument document;
    makeDense(document);
    Transport transport(events, mpu, tempo, document);
    ASSERT_EQ(mpu.install(MpuPort::kBasePort, mpu.detectIrq(MpuPort::kBasePort)), 1);
    struct Counter : TransportObserver {
        long steps = 0;
        long late = 0;
        void transportStarted(TransportState, const TransportPosition&) override { ++steps; }
        void stepStarted(TransportState, const TransportPosition& p) override {
            ++steps;
            late += p.delayed;
        }
    } counter;
    transport.addObserver(&counter);

    for (int16_t bpm : {250, 999}) {
        SCOPED_TRACE(bpm);
        ASSERT_TRUE(tempo.setTempo(document, bpm));
        counter = Counter();
        std::atomic<bool> stopped{false}, readerDone{false};
        std::atomic<long> stoppedAt{0}, lastByteAt{0};
        Bytes stream;
        std::thread reader([&] {
            const auto begin = std::chrono::steady_clock::now();
            auto quietSince = begin;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto now = std::chrono::steady_clock::now();
                const double seconds = std::chrono::duration<double>(now - begin).count();
                const long allowed =
                    static_cast<long>(seconds * 3125) - static_cast<long>(stream.size());
                uint8_t buffer[4096];
                ssize_t got = allowed > 0 ? ::read(cable.master, buffer,
                                                   std::min<size_t>(sizeof buffer, allowed))
                                          : 0;
                if (got > 0) {
                    stream.insert(stream.end(), buffer, buffer + got);
                    quietSince = now;
                    lastByteAt = clock.now();
                } else if (stopped && now - quietSince > std::chrono::milliseconds(300)) {
                    readerDone = true;
                    return;
                }
            }
        });
        const char* given = std::getenv("KOLVANE_CABLE_SECONDS");
        const Nanos end = clock.now() + (given ? std::atoi(given) : 2) * kSecond;
        transport.playPattern();
        while (clock.now() < end) events.wait(end);
        transport.stop();
        stoppedAt = clock.now();
        stopped = true;
        // The program waits on, so the device writes what the last step left collected.
        while (!readerDone) events.wait(clock.now() + 10 * kMillisecond);
        reader.join();

        const long steps = wholeSteps(stream);
        EXPECT_EQ(steps, counter.steps) << "a step was cut or dropped";
        EXPECT_GT(counter.late, 0) << "the steps did not wait for the cable";
        std::printf("%d BPM: %ld steps (%ld late), the last byte %.0f ms after the stop\n", bpm,
                    counter.steps, counter.late, (lastByteAt - stoppedAt) / 1e6);
    }
    transport.removeObserver(&counter);
}

}  // namespace
}  // namespace kv
