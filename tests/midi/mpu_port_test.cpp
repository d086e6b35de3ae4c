/*
 * Drives the interface port over an in-memory device, from detection and installation to release.
 * Injected bytes wait in the device until an event wait, a flush or a command's wait for its
 * answer takes them; they then go to the thru echo and to the receive callback, which either drops
 * them or queues them for readByte. Commands switch between command mode, where input is echoed,
 * and UART mode, where sendData reaches the output. Most tests depend on bringUp having left the
 * port installed, with thru on and nothing recorded as sent.
 */
#include "midi/mpu_port.h"

#include <gtest/gtest.h>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

using MpuPortTest = MidiFixture;

TEST_F(MpuPortTest, StartUpFindsTheInterfaceAndItAnswers) {
    EXPECT_EQ(mpu.detectIrq(MpuPort::kBasePort), 2);
    // Looking for the interrupt line is what opens the device, so detection has to come before
    // install.
    EXPECT_TRUE(midi.isOpen());
    EXPECT_EQ(mpu.install(MpuPort::kBasePort, 2), 1);
    EXPECT_EQ(mpu.installed(), 1);
    EXPECT_EQ(mpu.receiveCallback(), &MpuPort::ignoreByte);
    EXPECT_EQ(mpu.readByte(), -1) << "the presence test took the version answer";
    EXPECT_EQ(mpu.sendCommand(MpuPort::kMidiThruOn), 1);
    EXPECT_TRUE(mpu.midiThru());
    mpu.flushInput();
    EXPECT_EQ(mpu.readByte(), -1);
    EXPECT_TRUE(midi.bytes().empty()) << "commands are the interface's, not MIDI output";
}

TEST_F(MpuPortTest, NoInterfaceWhenTheDeviceDoesNotOpen) {
    midi.failOpen("No such file or directory");
    EXPECT_EQ(mpu.detectIrq(MpuPort::kBasePort), 0);
    EXPECT_EQ(mpu.deviceError(), "No such file or directory");
    EXPECT_EQ(mpu.install(MpuPort::kBasePort, 2), 0);
    EXPECT_EQ(mpu.installed(), 0);
    EXPECT_EQ(mpu.sendCommand(MpuPort::kUartMode), 0);
    EXPECT_EQ(mpu.sendData(0x90), 0);
}

TEST_F(MpuPortTest, PresenceTestFailsOnALineTheInterfaceDoesNotUse) {
    ASSERT_EQ(mpu.detectIrq(MpuPort::kBasePort), 2);
    EXPECT_EQ(mpu.install(MpuPort::kBasePort, 5), 0);
    EXPECT_EQ(mpu.installed(), 0);
    EXPECT_EQ(mpu.receiveCallback(), &MpuPort::ignoreByte);
    EXPECT_EQ(mpu.detectIrq(0x300), 0) << "nothing at another port";
}

TEST_F(MpuPortTest, InstallTwiceOnlyResetsTheCallback) {
    bringUp();
    mpu.setReceiveCallback(&MpuPort::enqueueByte);
    // A second install answers 1 but puts the idle callback back, so a recording callback has to
    // be set after it. Thru survives, which shows that the interface itself is not reset.
    EXPECT_EQ(mpu.install(MpuPort::kBasePort, 2), 1);
    EXPECT_EQ(mpu.receiveCallback(), &MpuPort::ignoreByte);
    EXPECT_TRUE(mpu.midiThru());
}

TEST_F(MpuPortTest, UninstallAndResetLeaveTheDeviceAnswering) {
    bringUp();
    mpu.uninstall();
    EXPECT_EQ(mpu.installed(), 0);
    mpu.uninstall();  // not installed: only clears the flag
    EXPECT_EQ(mpu.installed(), 0);
    // Uninstalling does not cut off the device: it still acknowledges a reset, and releaseDevice
    // is what closes it.
    EXPECT_EQ(mpu.resetInterface(), 1);
    mpu.releaseDevice();
    EXPECT_FALSE(midi.isOpen());
}

TEST_F(MpuPortTest, CommandsAreAcknowledgedByMode) {
    bringUp();
    struct Step {
        uint8_t command;
        int result;
        bool uartAfter;
    } steps[] = {
        {MpuPort::kUartMode, 1, true},
        {MpuPort::kRequestVersion, 0, true},  // UART mode listens only for the reset
        {MpuPort::kUartMode, 0, true},
        {MpuPort::kReset, 1, false},
        {MpuPort::kReset, 1, false},
        {MpuPort::kRequestVersion, 1, false},
    };
    // Each row starts in the mode the row before it left, so the order of the table matters. The
    // second reset shows that it is acknowledged in command mode too.
    for (const Step& s : steps) {
        EXPECT_EQ(mpu.sendCommand(s.command), s.result) << int(s.command);
        EXPECT_EQ(mpu.uartMode(), s.uartAfter) << int(s.command);
    }
    EXPECT_TRUE(mpu.midiThru()) << "a reset keeps thru as start-up set it";
}

TEST_F(MpuPortTest, BytesReceivedDuringACommandsWaitReachTheCallbackInOrder) {
    bringUp();
    mpu.setReceiveCallback(&MpuPort::enqueueByte);
    mpu.uninstall();  // read by the acknowledge wait, whatever the line
    midi.inject({0x90, 0x24, 0x40}, clock.now());
    EXPECT_EQ(mpu.sendCommand(MpuPort::kUartMode), 1);
    EXPECT_EQ(mpu.readByte(), 0x90);
    EXPECT_EQ(mpu.readByte(), 0x24);
    EXPECT_EQ(mpu.readByte(), 0x40);
    // The command's own acknowledgement was taken by sendCommand and never queued behind the three
    // notes' bytes.
    EXPECT_EQ(mpu.readByte(), -1);
}

// Bytes are written one at a time and reach the device message by message, as they were
// written.
TEST_F(MpuPortTest, DataReachesTheOutputOnlyInUartMode) {
    bringUp();
    // In command mode each byte is accepted with a 1 and then lost: the same three bytes appear
    // only once in the output after UART mode is on.
    for (uint8_t b : {0x99, 0x24, 0x64}) EXPECT_EQ(mpu.sendData(b), 1);
    EXPECT_TRUE(midi.bytes().empty());
    mpu.sendCommand(MpuPort::kUartMode);
    for (uint8_t b : {0x99, 0x24, 0x64, 0x26}) EXPECT_EQ(mpu.sendData(b), 1);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x24, 0x64})) << "a message goes once it is whole";
    midi.refuseBytes(true);
    // The 0x26 sent before and this 0x50 complete a message under the running status 0x99, so this
    // is the byte that meets the refusal. The message is not kept for another try, which is why
    // the loop below starts again from 0x26.
    EXPECT_EQ(mpu.sendData(0x50), 0);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x24, 0x64}));
    midi.refuseBytes(false);
    for (uint8_t b : {0x26, 0x50, 0xF8}) EXPECT_EQ(mpu.sendData(b), 1);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x24, 0x64, 0x26, 0x50, 0xF8}))
        << "running status stays on the wire as written";
}

TEST_F(MpuPortTest, ThruEchoesInputInCommandModeOnly) {
    bringUp();
    midi.inject({0x99, 0x24, 0x7F}, clock.now() + kMillisecond);
    events.wait(clock.now() + kSecond);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x24, 0x7F}));
    EXPECT_EQ(mpu.readByte(), -1) << "the idle callback drops what it receives";

    midi.clearSent();
    mpu.sendCommand(MpuPort::kUartMode);
    midi.inject({0x89, 0x24, 0x00}, clock.now() + kMillisecond);
    events.wait(clock.now() + kSecond);
    EXPECT_TRUE(midi.bytes().empty());

    // The reset returns to command mode, and the echo resumes without another thru command.
    mpu.resetInterface();
    midi.inject({0x99, 0x26, 0x40}, clock.now() + kMillisecond);
    events.wait(clock.now() + kSecond);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x26, 0x40}));
}

// Another master's clock, starts and song position reach the output all or none, in either mode
// and with or without a tap that follows them: none unless the timing thru is on.
TEST_F(MpuPortTest, TimingMessagesPassThroughAllOrNone) {
    bringUp();
    const Bytes timing = {0xF2, 0x10, 0x02, 0xFB, 0xF8, 0xF8, 0xFA, 0xF8, 0xFC};
    struct Case {
        bool thru, uart, tapped;
    };
    for (const Case c :
         {Case{false, false, false}, Case{false, true, false}, Case{false, false, true},
          Case{true, false, false}, Case{true, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "thru " << c.thru << " uart " << c.uart << " tapped " << c.tapped);
        mpu.setTimingThru(c.thru);
        int tapped = 0;
        if (c.tapped)
            mpu.setTimingTap([&](uint8_t, uint16_t, std::optional<Nanos>) { ++tapped; });
        else
            mpu.setTimingTap(nullptr);
        if (c.uart) mpu.sendCommand(MpuPort::kUartMode);
        midi.clearSent();
        Bytes in = timing;
        // Index 4 lies just after the three-byte 0xF2 message and the single 0xFB, so the note
        // splits no message.
        in.insert(in.begin() + 4, {0x99, 0x24, 0x40});  // a note among them
        midi.inject(in, clock.now() + kMillisecond);
        events.wait(clock.now() + kSecond);
        Bytes expected = c.thru ? timing : Bytes{};
        // The note is echoed in command mode only, whatever the timing thru says: at index 4 among
        // the passed timing bytes, or alone when they are held back.
        if (!c.uart) expected.insert(expected.begin() + (c.thru ? 4 : 0), {0x99, 0x24, 0x40});
        EXPECT_EQ(midi.bytes(), expected);
        // The tap counts messages, not bytes: the nine timing bytes are seven messages, as 0xF2
        // takes two data bytes. The note is not reported to it.
        EXPECT_EQ(tapped, c.tapped ? 7 : 0);
        // Back to command mode, which the next case expects to start in.
        if (c.uart) mpu.resetInterface();
        clock.advance(kSecond);  // what was passed on is no longer taken for its echo
    }
}

TEST_F(MpuPortTest, RecordingCallbackFillsTheRingInOrder) {
    bringUp();
    mpu.setReceiveCallback(&MpuPort::enqueueByte);
    midi.inject({1, 2, 3}, clock.now() + kMillisecond);
    events.wait(clock.now() + kSecond);
    EXPECT_EQ(mpu.readByte(), 1);
    EXPECT_EQ(mpu.readByte(), 2);
    // The 3 is still in the ring, and this 4 stays in the device: moving the clock only makes it
    // due, with no event wait to receive it.
    midi.inject({4}, clock.now() + kMillisecond);
    clock.advance(2 * kMillisecond);
    mpu.flushInput();  // what had arrived is received first, then dropped with the rest
    EXPECT_EQ(mpu.readByte(), -1);
    EXPECT_EQ(midi.inputLeft(), 0u);
}

TEST(ReceiveRingTest, AFullRingKeepsItsBytesAndDropsTheNewOnes) {
    ReceiveRing ring;
    // The last six pushes find the ring full; each returns false and is counted as dropped, and
    // the oldest bytes stay.
    for (int i = 0; i < ReceiveRing::kSize + 6; ++i)
        EXPECT_EQ(ring.push(static_cast<uint8_t>(i)), i < ReceiveRing::kSize);
    EXPECT_EQ(ring.count(), ReceiveRing::kSize);
    EXPECT_EQ(ring.dropped(), 6u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ring.pop(), i);
    // Room again: the indexes wrap.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(ring.push(static_cast<uint8_t>(200 + i)));
    // Ten bytes were taken out and ten put in, so the ring is full again.
    EXPECT_FALSE(ring.push(0));
    // The bytes were cut to eight bits when pushed, so a counter of 256 or more comes back as its
    // remainder.
    for (int i = 10; i < ReceiveRing::kSize; ++i) ASSERT_EQ(ring.pop(), i % 256);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ring.pop(), 200 + i);
    // Empty is -1, which no stored byte can be, as they come back as 0 to 255.
    EXPECT_EQ(ring.pop(), -1);
    EXPECT_EQ(ring.count(), 0);
}

}  // namespace
}  // namespace kv
