// Recording under a flood of MIDI input at ten times the wire's rate: random bytes with
// real-time bytes, long system exclusive messages and running status. Nothing breaks, the ring
// stays bounded, and a key still ends recording within one step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "editor/playback_view.h"
#include "midi/midi_fixture.h"
#include "midi/recording.h"
#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

constexpr Nanos kCountIn = 2 * kSecond;      // four beats at 120 BPM
constexpr int kFloodBytesPerSecond = 31250;  // ten times 3125, the wire's bytes a second

// Bytes of a hostile stream: mostly noise, with runs of real-time bytes, system exclusive
// messages thousands of bytes long and note-ons under running status.
Bytes floodBytes(std::mt19937& random, size_t count) {
    Bytes out;
    out.reserve(count + 8192);
    while (out.size() < count) {
        switch (random() % 4) {
            case 0:
                for (int i = random() % 64; i > 0; --i)
                    out.push_back(static_cast<uint8_t>(random()));
                break;
            case 1:
                for (int i = random() % 16; i > 0; --i)
                    out.push_back(static_cast<uint8_t>(0xF8 + random() % 8));
                break;
            case 2:
                out.push_back(0xF0);
                for (int i = random() % 6000; i > 0; --i) out.push_back(random() & 0x7F);
                out.push_back(0xF7);
                break;
            default:
                out.push_back(0x99);
                for (int i = random() % 32; i > 0; --i) {
                    out.push_back(35 + random() % 63);
                    out.push_back(random() & 0x7F);
                }
        }
    }
    return out;
}

struct MidiFlood : MidiFixture {
    MidiFlood() {
        bringUp();
        for (int row = 0; row < kRows; ++row) setKey(row, static_cast<int16_t>(35 + row));
        document.quantization = 16;
        console.setWindow(2, 3, 65, 25);
        console.gotoXY(1, 13);
    }
};

TEST_F(MidiFlood, SixtySecondsOfNoiseAtTenTimesTheWireRate) {
    std::mt19937 random(20240611);
    const Nanos seconds = 60;
    const Nanos slice = 10 * kMillisecond;  // the flood comes in slices of 312 bytes
    const size_t perSlice = kFloodBytesPerSecond / 100;
    Bytes all = floodBytes(random, static_cast<size_t>(seconds) * kFloodBytesPerSecond);
    for (size_t i = 0, n = 0; i < all.size(); i += perSlice, ++n) {
        Bytes slice_(all.begin() + static_cast<long>(i),
                     all.begin() + static_cast<long>(std::min(all.size(), i + perSlice)));
        midi.inject(slice_, kCountIn + static_cast<Nanos>(n) * slice);
    }
    const Nanos keyAt = kCountIn + seconds * kSecond + 7 * kMillisecond;
    terminal.type(keyForChar(' '), keyAt);

    // The ring is looked at every time time moves on.
    uint16_t fullest = 0;
    struct Watcher : EventSource {
        MpuPort& mpu;
        uint16_t& fullest;
        Watcher(MpuPort& m, uint16_t& f) : mpu(m), fullest(f) {}
        int pollFd() const override { return -1; }
        void service(Nanos, bool, bool) override {}
        std::optional<Nanos> wakeTime() const override {
            fullest = std::max(fullest, mpu.ring().count());
            return std::nullopt;
        }
    } watcher(mpu, fullest);
    events.addSource(&watcher);
    recordUntilKey(console, transport);
    events.removeSource(&watcher);

    EXPECT_LE(fullest, ReceiveRing::kSize);
    EXPECT_GT(fullest, 0);
    const Nanos step = 2 * kTick;  // a 1/64 step lasts two ticks
    EXPECT_GE(clock.now(), keyAt);
    EXPECT_LE(clock.now(), keyAt + step) << "the key ended recording more than a step late";
    EXPECT_EQ(mpu.ring().count(), 0);
    EXPECT_FALSE(mpu.uartMode());
    // Every cell holds a velocity, never a status byte.
    for (int row = 0; row < kRows; ++row)
        for (int s = 0; s < kSteps; ++s) EXPECT_LT(document.patterns[0][row][s], 0x80);
}

// Resident memory of a process in kilobytes.
long residentKilobytes(pid_t pid) {
    std::string status = robust::fileText("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// The real program recording from a pseudo-terminal flooded in real time (three seconds, or
// KOLVANE_FLOOD_SECONDS): its memory stays flat and a key still ends recording.
TEST(MidiFloodProgram, MemoryStaysFlatAndAKeyStillEndsRecording) {
    const char* given = std::getenv("KOLVANE_FLOOD_SECONDS");
    const int seconds = given ? std::atoi(given) : 3;
    TemporaryFolder folder;
    for (const char* name : {"kv.cfg", "kv2.lgo"})
        std::filesystem::copy_file(std::filesystem::path(KOLVANE_DATA_FOLDER) / name,
                                   folder.path / name);
    robust::MidiPty midi;
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi", "raw:" + midi.path}));
    ASSERT_TRUE(session.waitFor("Press any key"));
    session.type(" ");
    session.type("r", 300);
    session.pause(2500);  // the count-in
    std::mt19937 random(7);
    const long before = residentKilobytes(session.pid);
    long fullest = before;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        midi.send(floodBytes(random, kFloodBytesPerSecond / 100));
        midi.drain();  // the passed-through notes and the steps
        session.settle(10, 10);
        fullest = std::max(fullest, residentKilobytes(session.pid));
    }
    const long after = residentKilobytes(session.pid);
    std::printf("flood of %d s: resident %ld kB before, %ld kB after, %ld kB at most\n", seconds,
                before, after, fullest);
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory in quarantine
    EXPECT_LT(fullest - before, 1024) << "memory grew under the flood";
#endif
    session.type(" ", 500);  // ends recording
    session.type("f");
    session.type("q");
    session.type("y");
    int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv
