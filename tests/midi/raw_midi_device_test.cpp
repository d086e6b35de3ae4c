#include "host/devices/raw_midi_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "editor/playback_view.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "support/memory_midi_device.h"
#include "support/pty_cable.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

struct RawDeviceTest : ::testing::Test {
    PtyCable pty;
    void SetUp() override { ASSERT_FALSE(pty.path.empty()); }
};

TEST_F(RawDeviceTest, BytesPassUnchangedBothWays) {
    MonotonicClock clock;
    EventWait events(clock);
    RawMidiDevice device(pty.path, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    EXPECT_EQ(device.describe(), "raw:" + pty.path);

    events.addSource(&device);

    // Line feeds, carriage returns and control characters are MIDI data, not text. The messages
    // go out as they were given, running status and all, together when the event wait comes
    // round.
    Bytes out{0x99, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0x7F, 0xFF, 0x04, 0x1A};
    EXPECT_TRUE(sendFramed(device, out));
    EXPECT_TRUE(pty.read(1, 20).empty());
    events.pollNow();
    EXPECT_EQ(pty.read(out.size()), out);

    Bytes received;
    device.setMessageSink(wireBytesInto(received));
    Bytes in{0x90, 0x0D, 0x0A, 0x03, 0x1A, 0x00, 0x7F};
    ASSERT_EQ(::write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    Nanos deadline = clock.now() + kSecond;
    while (received.size() < in.size() && clock.now() < deadline) events.wait(deadline);
    EXPECT_EQ(received, in);
    EXPECT_TRUE(pty.read(1, 50).empty()) << "nothing echoed";
}

// A system exclusive message longer than the interface buffer goes out whole, the sender
// waiting for the cable, and one received comes to the sink whole, with a clock inside it given
// on its own.
TEST_F(RawDeviceTest, AMessageLongerThanTheBufferGoesOutAndComesInWhole) {
    MonotonicClock clock;
    EventWait events(clock);
    RawMidiDevice device(pty.path, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    events.addSource(&device);
    Bytes sysex(3 * RawMidiDevice::kOutputBuffer, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    Bytes out = sysex;
    for (uint8_t b : {0x99, 0x24, 0x64}) out.push_back(b);
    EXPECT_TRUE(sendFramed(device, out));
    EXPECT_TRUE(device.heldUp()) << "the sender waited for the cable";
    Bytes got;
    const Nanos end = clock.now() + kSecond;
    while (got.size() < out.size() && clock.now() < end) {
        events.wait(clock.now() + 10 * kMillisecond);
        const Bytes part = pty.read(out.size() - got.size(), 1);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, out);

    std::vector<Bytes> received;
    device.setMessageSink(
        [&](const MidiMessage& m) { received.emplace_back(m.wire().begin(), m.wire().end()); });
    Bytes in;
    for (size_t i = 0; i < sysex.size(); ++i) {
        if (i == 100) in.push_back(0xF8);
        in.push_back(sysex[i]);
    }
    ASSERT_EQ(::write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    Nanos deadline = clock.now() + kSecond;
    while (received.size() < 2 && clock.now() < deadline) events.wait(deadline);
    EXPECT_EQ(received, (std::vector<Bytes>{{0xF8}, sysex}));
}

// True when a byte stream is note-ons 99 24 64 and nothing else, each whole.
bool wholeNoteOns(const Bytes& stream) {
    if (stream.size() % 3 != 0) return false;
    for (size_t i = 0; i < stream.size(); i += 3)
        if (stream[i] != 0x99 || stream[i + 1] != 0x24 || stream[i + 2] != 0x64) return false;
    return true;
}

// Nobody reads the cable: the device takes what its buffers hold at the wire's rate, then
// stalls and drops without waiting. The message a stall cut is finished first when the device
// takes bytes again, and the stream starts again only at a status byte: no message is cut.
TEST_F(RawDeviceTest, ADeviceThatTakesNothingStallsAndNeverCutsAMessage) {
    ManualClock clock;
    RawMidiDevice device(pty.path, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    const Bytes noteOn{0x99, 0x24, 0x64};
    const MidiMessage message{noteOn};
    long taken = 0;
    for (bool took = true; took && taken < 10'000'000; taken += 3)
        took = device.send(message, std::nullopt);
    ASSERT_TRUE(device.stalled());
    // Held to the wire's 3125 bytes a second while the device took them, then the stall time.
    EXPECT_GE(clock.now(),
              (taken - 200) * RawMidiDevice::kWireByteTime + RawMidiDevice::kStallTime);
    const Nanos stalledAt = clock.now();
    EXPECT_FALSE(device.send(message, std::nullopt));
    EXPECT_EQ(clock.now(), stalledAt) << "stalled: dropped at once";

    Bytes stream = pty.read(1'000'000, 300);  // until it has been quiet a while
    EXPECT_FALSE(device.send({noteOn, true}, std::nullopt))
        << "a message under running status does not start the stream again";
    EXPECT_TRUE(device.send(message, std::nullopt));
    EXPECT_FALSE(device.stalled());
    device.flush();
    Bytes after = pty.read(1'000'000, 300);
    stream.insert(stream.end(), after.begin(), after.end());
    EXPECT_GT(stream.size(), 10'000u);
    EXPECT_TRUE(wholeNoteOns(stream)) << stream.size() << " bytes";
}

TEST_F(RawDeviceTest, ADeviceThatGoesAwayIsNeitherWrittenNorWatched) {
    MonotonicClock clock;
    EventWait events(clock);
    RawMidiDevice device(pty.path, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    events.addSource(&device);
    pty.unplug();

    Nanos deadline = clock.now() + 200 * kMillisecond;
    EXPECT_EQ(events.wait(deadline), WakeReason::Serviced);
    EXPECT_TRUE(device.gone());
    EXPECT_EQ(device.pollFd(), -1);
    EXPECT_FALSE(sendFramed(device, {0x90, 0x24, 0x40}));
    // The next wait sleeps to its deadline instead of waking for the hang-up again.
    EXPECT_EQ(events.wait(clock.now() + 20 * kMillisecond), WakeReason::Deadline);
}

TEST_F(RawDeviceTest, PlayedStepsArriveAtTheMaster) {
    ManualClock clock;
    EventWait events(clock);
    ScriptTerminal terminal;
    ConsoleScreen console(terminal, events);
    events.addSource(&terminal);
    RawMidiDevice device(pty.path, clock);
    MpuPort mpu(events, device);
    TempoClock tempo(clock);
    SongDocument document;
    document.channel = 10;
    document.quantization = 4;
    for (auto& slot : document.instruments) slot.key = 0;
    document.instruments[0].key = 36;
    document.instruments[3].key = 38;
    document.patterns[0][0][0] = 127;
    document.patterns[0][3][4] = 90;
    ASSERT_EQ(mpu.install(MpuPort::kBasePort, mpu.detectIrq(MpuPort::kBasePort)), 1);
    ASSERT_TRUE(tempo.setTempo(document, 120));
    Transport transport{events, mpu, tempo, document};
    terminal.type(makeKey(scan::Escape, 27), 200 * kMillisecond);  // two steps of 125 ms
    playUntilKey(console, transport, false);
    Bytes expected{0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x22, 0x00,
                   0xB9, 0x7B, 0x00, 0x99, 0x26, 0x5A, 0x22, 0x00};
    EXPECT_EQ(pty.read(expected.size()), expected);
}

TEST(RawDeviceOpenTest, AMissingPathSaysWhy) {
    RawMidiDevice device("/nonexistent/midi");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_EQ(error, std::strerror(ENOENT));
    EXPECT_FALSE(sendFramed(device, {0x90, 0x24, 0x40}));
    EXPECT_EQ(device.pollFd(), -1);
}

TEST(RawDeviceSocketTest, AUnixSocketIsConnectedTo) {
    char path[] = "/tmp/kolvane-midi-XXXXXX";
    ASSERT_NE(::mkdtemp(path), nullptr);
    std::string socketPath = std::string(path) + "/midi";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    MonotonicClock clock;
    EventWait events(clock);
    RawMidiDevice device(socketPath, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    events.addSource(&device);
    EXPECT_TRUE(sendFramed(device, {0xF8}));
    events.pollNow();
    uint8_t byte = 0;
    EXPECT_EQ(::read(peer, &byte, 1), 1);
    EXPECT_EQ(byte, 0xF8);

    // The other end closing is the end of the device, without a signal.
    ::close(peer);
    events.wait(clock.now() + 200 * kMillisecond);
    EXPECT_TRUE(device.gone());
    EXPECT_FALSE(sendFramed(device, {0xF8}));

    ::close(listener);
    ::unlink(socketPath.c_str());
    ::rmdir(path);
}

}  // namespace
}  // namespace kv
