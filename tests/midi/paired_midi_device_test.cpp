// Pads in, sound out: a second device for MIDI input beside the one that sounds, and recording
// refused where no input can come.
#include "host/devices/paired_midi_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands.h"
#include "host/devices/alsa_midi_device.h"
#include "host/devices/first_open_midi_device.h"
#include "host/devices/midi_device_factory.h"
#include "host/devices/raw_midi_device.h"
#include "midi/mpu_port.h"
#include "support/pty_cable.h"
#include "support/screen_text.h"
#include "support/test_program.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// The interface over a pair of raw devices on two cables, brought up as at start-up (thru on), on
// the real clock: a pseudo-terminal passes bytes on a little later, and the epoll descriptor has
// to wake a real wait.
struct TwoCables {
    PtyCable out, in;
    MonotonicClock clock;
    EventWait events{clock};
    PairedMidiDevice pair{std::make_unique<RawMidiDevice>(out.path, clock),
                          std::make_unique<RawMidiDevice>(in.path, clock)};
    MpuPort mpu{events, pair};

    TwoCables() {
        EXPECT_EQ(mpu.detectIrq(MpuPort::kBasePort), MpuPort::kInterruptLine) << mpu.deviceError();
        EXPECT_EQ(mpu.install(MpuPort::kBasePort, MpuPort::kInterruptLine), 1);
        EXPECT_EQ(mpu.sendCommand(MpuPort::kMidiThruOn), 1);
        mpu.flushInput();
    }
    /// Services what arrives within 100 ms.
    void settle() {
        const Nanos deadline = clock.now() + 100 * kMillisecond;
        while (clock.now() < deadline) events.wait(deadline);
    }
    Bytes ring() {
        Bytes bytes;
        for (int16_t b = mpu.readByte(); b != -1; b = mpu.readByte())
            bytes.push_back(static_cast<uint8_t>(b));
        return bytes;
    }
};

TEST(RawDevicePair, InputComesFromTheInputCableOnlyAndEverythingGoesOutOnTheOutputCable) {
    TwoCables rig;
    EXPECT_EQ(rig.pair.describe(), "raw:" + rig.out.path + " with input from raw:" + rig.in.path);
    // Idle: what the pads play is passed through to the output; what the output cable
    // carries back is no input at all.
    rig.in.send({0x99, 0x24, 0x64});
    rig.out.send({0x99, 0x30, 0x7F});
    rig.settle();
    EXPECT_EQ(rig.out.read(), (Bytes{0x99, 0x24, 0x64}));
    EXPECT_EQ(rig.in.read(), Bytes{});

    // Recording's ring fills from the input cable alone, in order.
    rig.mpu.setReceiveCallback(&MpuPort::enqueueByte);
    rig.in.send({0x99, 0x26, 0x50, 0x89, 0x26, 0x00});
    rig.out.send({0x99, 0x31, 0x7F});
    rig.settle();
    EXPECT_EQ(rig.ring(), (Bytes{0x99, 0x26, 0x50, 0x89, 0x26, 0x00}));

    // What the program plays goes to the output cable only.
    rig.out.read();
    ASSERT_EQ(rig.mpu.sendCommand(MpuPort::kUartMode), 1);
    for (uint8_t b : {0x99, 0x25, 0x3C}) EXPECT_EQ(rig.mpu.sendData(b), 1);
    rig.settle();
    EXPECT_EQ(rig.out.read(), (Bytes{0x99, 0x25, 0x3C}));
    EXPECT_EQ(rig.in.read(), Bytes{});
}

TEST(RawDevicePair, EitherCableUnpluggedIsTheDeviceGoneAndNothingSpins) {
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        TwoCables rig;
        ASSERT_TRUE(rig.mpu.reconnectIfGone());
        (input ? rig.in : rig.out).unplug();
        rig.settle();
        EXPECT_TRUE(rig.pair.gone());
        // The hung-up side has left the watch: waits reach their deadline instead of waking
        // for it again and again.
        int serviced = 0;
        for (int i = 0; i < 20; ++i)
            serviced += rig.events.wait(rig.clock.now() + kMillisecond) == WakeReason::Serviced;
        EXPECT_EQ(serviced, 0);
        // Its slave went with the master, so the pair cannot be opened again.
        EXPECT_FALSE(rig.mpu.reconnectIfGone());
    }
}

// Opening needs both devices and leaves neither open when one fails; whether the pair receives
// is the input device's say.
TEST(PairedMidiDevice, OpensBothOrNeitherAndReceivesAsItsInputDoes) {
    struct Case {
        const char* outputFailure;  // empty: it opens
        const char* inputFailure;
        bool inputHasInput;
        const char* error;  // empty: the pair opens
    } cases[] = {
        {"", "", true, ""},
        {"", "", false, ""},
        {"no audio output", "", true, "no audio output"},
        {"", "No such file or directory", true,
         "the input: No such file or directory; choose another with --midi-in DEVICE or "
         "KOLVANE_MIDI_IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outputFailure) + "|" + c.inputFailure);
        ManualClock clock;
        auto output = std::make_unique<MemoryMidiDevice>(clock);
        auto input = std::make_unique<MemoryMidiDevice>(clock);
        MemoryMidiDevice& out = *output;
        MemoryMidiDevice& in = *input;
        if (*c.outputFailure) out.failOpen(c.outputFailure);
        if (*c.inputFailure) in.failOpen(c.inputFailure);
        in.setHasInput(c.inputHasInput);
        PairedMidiDevice pair(std::move(output), std::move(input));
        std::string error;
        EXPECT_EQ(pair.open(error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out.isOpen(), *c.error == '\0');
        EXPECT_EQ(in.isOpen(), *c.error == '\0');
        EXPECT_EQ(pair.hasInput(), c.inputHasInput);
        pair.close();
        EXPECT_FALSE(out.isOpen() || in.isOpen());
    }
}

// The default device receives as the candidate that opened: the synthesizer cannot, the
// sequencer port can.
TEST(PairedMidiDevice, TheDefaultDeviceReceivesAsTheCandidateThatOpened) {
    for (bool synthOpens : {true, false}) {
        ManualClock clock;
        auto synth = std::make_unique<MemoryMidiDevice>(clock);
        synth->setHasInput(false);
        if (!synthOpens) synth->failOpen("no audio output");
        std::vector<std::unique_ptr<MidiDevice>> candidates;
        candidates.push_back(std::move(synth));
        candidates.push_back(std::make_unique<MemoryMidiDevice>(clock));
        FirstOpenMidiDevice device(std::move(candidates), "");
        std::string error;
        ASSERT_TRUE(device.open(error));
        EXPECT_EQ(device.hasInput(), !synthOpens);
    }
}

// A device around another hands on the moment each message arrived, when the inner device
// stamped it (a JACK frame), so that clock in and recording through it keep that moment.
TEST(PairedMidiDevice, TheWrappersHandOnTheMomentEachMessageArrived) {
    ManualClock clock;
    auto input = std::make_unique<MemoryMidiDevice>(clock);
    MemoryMidiDevice& in = *input;
    PairedMidiDevice pair(std::make_unique<MemoryMidiDevice>(clock), std::move(input));
    std::vector<std::unique_ptr<MidiDevice>> candidates;
    candidates.push_back(std::make_unique<MemoryMidiDevice>(clock));
    MemoryMidiDevice& chosen = static_cast<MemoryMidiDevice&>(*candidates.back());
    FirstOpenMidiDevice first(std::move(candidates), "");
    struct Wrapper {
        MidiDevice& outer;
        MemoryMidiDevice& inner;
    };
    for (const Wrapper& w : {Wrapper{pair, in}, Wrapper{first, chosen}}) {
        std::string error;
        ASSERT_TRUE(w.outer.open(error)) << error;
        std::vector<std::optional<Nanos>> stamps;
        w.outer.setMessageSink(
            [&](const MidiMessage&) { stamps.push_back(w.outer.arrivalOfReceived()); });
        const Nanos now = clock.now();
        w.inner.injectStamped({0xF8}, now + 5 * kMillisecond, now + 2 * kMillisecond);
        w.inner.inject({0xF8}, now + 5 * kMillisecond);
        clock.advance(10 * kMillisecond);
        w.outer.receiveWaiting(clock.now());
        ASSERT_EQ(stamps.size(), 2u);
        EXPECT_EQ(stamps[0], now + 2 * kMillisecond);
        EXPECT_EQ(stamps[1], std::nullopt);
        EXPECT_EQ(w.outer.arrivalOfReceived(), std::nullopt) << "only while it is handed on";
        w.outer.close();
    }
}

TEST(MidiInputDevice, TakesTheKindsThatReceive) {
    struct Case {
        const char* name;
        const char* error;  // null: taken
    } cases[] = {
        {"alsa", nullptr},
        {"alsa:20:0", nullptr},
        {"jack:system:midi_capture_1", nullptr},
        {"raw:/dev/midi1", nullptr},
        {"synth", "synth receives no MIDI (choose alsa[:PORT], jack[:PORT] or raw:PATH)"},
        {"synth:pads.wav",
         "synth:pads.wav receives no MIDI (choose alsa[:PORT], jack[:PORT] or "
         "raw:PATH)"},
        {"none", "none receives no MIDI (choose alsa[:PORT], jack[:PORT] or raw:PATH)"},
        {"raw:", "raw: needs a path (raw:/dev/snd/midiC1D0)"},
        {"pads",
         "unknown MIDI input device \"pads\" (choose alsa[:PORT], jack[:PORT] or "
         "raw:PATH)"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<MidiDevice> device = makeMidiInputDevice(c.name, error);
        if (!c.error) {
            ASSERT_TRUE(device) << c.name << ": " << error;
            EXPECT_EQ(device->describe(), c.name);
            EXPECT_TRUE(device->hasInput());
        } else {
            EXPECT_FALSE(device) << c.name;
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(MidiInputDevice, BothWaysOnTheSequencerAreOneDeviceElseAPair) {
    struct Case {
        const char* output;
        const char* input;
        const char* described;
        bool oneClient;
    } cases[] = {
        {"alsa:14:0", "alsa:VirMIDI 0-0", "alsa:14:0 with input from alsa:VirMIDI 0-0", true},
        {"alsa", "alsa:Pads+in", "alsa with input from alsa:Pads", true},
        {"raw:/dev/midi1", "alsa:Pads", "raw:/dev/midi1 with input from alsa:Pads", false},
        {"alsa:Synth", "raw:/dev/midi1", "alsa:Synth with input from raw:/dev/midi1", false},
        {"alsa:14:0", "alsa:14:0", "alsa:14:0+in", true},  // one port, its input asked for
        {"alsa:14:0+in", "alsa:14:0+in", "alsa:14:0+in", true},
        {"raw:/dev/midi1", "raw:/dev/midi1", "raw:/dev/midi1", false},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<MidiDevice> output = makeMidiDevice(c.output, error);
        ASSERT_TRUE(output) << error;
        std::unique_ptr<MidiDevice> device =
            withMidiInput(std::move(output), c.output, c.input, error);
        ASSERT_TRUE(device) << c.input << ": " << error;
        EXPECT_EQ(device->describe(), c.described);
        EXPECT_EQ(dynamic_cast<AlsaMidiDevice*>(device.get()) != nullptr, c.oneClient) << c.input;
    }
    std::string error;
    EXPECT_FALSE(withMidiInput(makeMidiDevice("alsa", error), "alsa", "synth", error));
    EXPECT_EQ(error, "synth receives no MIDI (choose alsa[:PORT], jack[:PORT] or raw:PATH)");
}

TEST(MidiInputDevice, ComesFromTheOptionElseTheEnvironment) {
    struct Case {
        std::vector<std::string> args;
        const char* environment;
        const char* device;  // null: a usage error
    } cases[] = {
        {{}, nullptr, ""},
        {{}, "", ""},
        {{}, "alsa:Pads", "alsa:Pads"},
        {{"--midi-in", "raw:/dev/midi2"}, "alsa:Pads", "raw:/dev/midi2"},
        {{"--midi-in=jack", "--midi", "synth"}, nullptr, "jack"},
        {{"--midi-in"}, "alsa", nullptr},
        {{"--midi-in="}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.args, nullptr, c.environment);
        if (c.device) {
            EXPECT_EQ(line.action, CommandLine::Action::Run);
            EXPECT_EQ(line.midiInDevice, c.device);
        } else {
            EXPECT_EQ(line.action, CommandLine::Action::Usage);
            EXPECT_EQ(line.error, "--midi-in needs a device");
        }
    }
}

// The whole program with pads on the input.
struct PadsSession : TestProgram {
    MemoryMidiDevice* pads = input;

    PadsSession() : TestProgram(inMemory, inMemory) {
        terminal.type(keyForChar(' '), kMillisecond);  // message 3: no start screen here
    }
};

TEST_F(PadsSession, RecordStoresThePadsAndSoundsThemOnTheOutput) {
    terminal.type(keyForChar('r'), kMillisecond);
    Nanos start = clock.now() + 2 * kMillisecond;  // when the count-in begins
    // After the four beats, two steps into the pattern: the snare from the pads on step 2, and
    // a note the sound device sends back, which is no input.
    pads->inject({0x99, 37, 0x55}, start + 2 * kSecond + 70 * kMillisecond);
    sound->inject({0x99, 38, 0x66}, start + 2 * kSecond + 100 * kMillisecond);
    terminal.type(makeKey(scan::Escape, 27), 2 * kSecond + 200 * kMillisecond);
    EXPECT_EQ(program.run(), kExitFatal);
    EXPECT_EQ(program.document.patterns[0][1][2], 0x55);
    EXPECT_EQ(program.document.patterns[0][2][3], 0);
    const Bytes played = sound->bytes();
    EXPECT_EQ(Bytes(played.begin(), played.begin() + 6), (Bytes{0x89, 37, 0, 0x99, 37, 60}));
    const Bytes passed{0x99, 37, 0x55};
    EXPECT_NE(std::search(played.begin(), played.end(), passed.begin(), passed.end()),
              played.end());
    EXPECT_TRUE(pads->bytes().empty()) << "nothing is sent to the pads";
}

TEST_F(PadsSession, RecordWithNoInputSaysSoAndDoesNotCountIn) {
    pads->setHasInput(false);
    terminal.type(keyForChar('r'), kMillisecond);
    terminal.type(keyForChar(' '), kMillisecond);  // for the message
    terminal.type(keyForChar('j'), 3 * kSecond);   // unbound, long after a count-in would end
    EXPECT_EQ(program.run(), kExitFatal);
    bool sawMessage = false;
    for (const ScreenImage& frame : terminal.frames)
        sawMessage = sawMessage || screenText(frame).find("No MIDI input!") != std::string::npos;
    EXPECT_TRUE(sawMessage);
    const Bytes played = sound->bytes();
    EXPECT_TRUE(std::none_of(played.begin(), played.end(), [](uint8_t b) {
        return (b & 0xF0) == 0x90;
    })) << "a count-in was played";
    EXPECT_FALSE(program.transport.running());
    EXPECT_EQ(program.document.file.modifiedMarker, ' ');
    EXPECT_EQ(program.console.saveTextState().top, grid::kTop) << "the grid is the window again";
}

}  // namespace
}  // namespace kv
