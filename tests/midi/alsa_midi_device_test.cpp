/*
 * Exercises the ALSA MIDI device from its parts up to the whole. The codec is checked on bytes and
 * events alone, and the naming, planning and watching of ports on a fixed list of ports and
 * hand-made announcements, so neither needs a sequencer. The device itself then runs against
 * clients that the tests open on the host's sequencer, with an event wait carrying incoming events
 * to a byte sink. Those last tests skip themselves where the sequencer cannot be opened for
 * reading and writing, while one test runs only where its device node does not exist.
 */
#include "host/devices/alsa_midi_device.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/event_wait.h"
#include "support/memory_midi_device.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Frames bytes into messages, as the interface does, and collects the events they become (none
// of them system exclusive, whose events point into the framer).
std::vector<snd_seq_event_t> encode(const Bytes& bytes) {
    std::vector<snd_seq_event_t> events;
    MidiMessageFramer framer;
    for (uint8_t b : bytes) {
        // Left uninitialized on purpose: it is read only after encode() has returned true and
        // filled it. Pending has to be tested first, since the framer holds a whole message only
        // once feed() returns something else.
        snd_seq_event_t event;
        if (framer.feed(b) != MidiMessageFramer::Result::Pending &&
            AlsaMidiCodec::encode(framer.message(), &event))
            events.push_back(event);
    }
    return events;
}

TEST(AlsaMidiCodecTest, StepBytesBecomeEventsUnderRunningStatus) {
    AlsaMidiCodec codec;
    ASSERT_TRUE(codec.ready());
    // Ten bytes make four messages: B9 7B 00 is controller 123 on channel 9 (counted from 0), 99
    // 24 7F is a note-on, and the pairs 26 5A and 22 00 have no status byte of their own, so they
    // reuse 0x99.
    auto events = encode({0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x26, 0x5A, 0x22, 0x00});
    // An ASSERT, because the lines below index events 0 to 3 and must not run on a shorter list.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(events[0].data.control.channel, 9);
    EXPECT_EQ(events[0].data.control.param, 123u);
    // The data bytes in decimal: 0x24 0x7F is key 36 at velocity 127, 0x26 0x5A is 38 at 90, and
    // 0x22 0x00 is 34 at 0.
    struct Note {
        int key, velocity;
    } notes[] = {{36, 127}, {38, 90}, {34, 0}};
    // Event 0 is the controller, so note i is event i + 1.
    for (int i = 0; i < 3; ++i) {
        // The closing pair is a note-on with velocity 0; the parser may name it a note-off.
        EXPECT_TRUE(events[i + 1].type == SND_SEQ_EVENT_NOTEON ||
                    (notes[i].velocity == 0 && events[i + 1].type == SND_SEQ_EVENT_NOTEOFF));
        EXPECT_EQ(events[i + 1].data.note.channel, 9);
        EXPECT_EQ(events[i + 1].data.note.note, notes[i].key);
        EXPECT_EQ(events[i + 1].data.note.velocity, notes[i].velocity);
    }
}

TEST(AlsaMidiCodecTest, ReceivedEventsBecomeWholeMessagesAgain) {
    // One decoder serves all the cases, so a status remembered from an earlier event would show up
    // here as a missing byte. In the first case five bytes go in under running status and six come
    // out, because the second note gets its 0x99 back.
    AlsaMidiCodec in;
    struct Case {
        Bytes sent;
        Bytes received;
    } cases[] = {
        {{0x99, 0x24, 0x7F, 0x26, 0x5A}, {0x99, 0x24, 0x7F, 0x99, 0x26, 0x5A}},
        {{0x89, 0x24, 0x40}, {0x89, 0x24, 0x40}},
        {{0xC0, 0x05}, {0xC0, 0x05}},
        {{0xE1, 0x00, 0x40}, {0xE1, 0x00, 0x40}},
        {{0xF8}, {0xF8}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        for (const snd_seq_event_t& event : encode(c.sent)) {
            Bytes part = in.decode(event);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        EXPECT_EQ(bytes, c.received);
    }
}

TEST(AlsaMidiCodecTest, ALongSystemExclusiveMessageIsReceivedWhole) {
    AlsaMidiCodec codec;
    // 0xF0, 998 data bytes and 0xF7. The event holds a pointer to these bytes and not a copy, so
    // the vector has to outlive the decode() call.
    Bytes message(1000, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, message.size(), message.data());
    EXPECT_EQ(codec.decode(event), message);
}

// Capabilities are named from the other client's side: a port that may be written to, directly or
// by subscription, is one that takes MIDI, and a readable one sends it.
constexpr unsigned kTakes = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kSends = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kHardware = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
constexpr unsigned kSoftware = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE;

// Ports as a studio's sequencer lists them.
const std::vector<SequencerPort> kStudio = {
    {14, 0, "Midi Through", "Midi Through Port-0", kTakes | kSends, kSoftware},
    {20, 0, "USB2.0-MIDI", "USB2.0-MIDI MIDI 1", kTakes | kSends, kHardware},
    {20, 1, "USB2.0-MIDI", "USB2.0-MIDI MIDI 2", kTakes | kSends, kHardware},
    {24, 0, "Keyboard", "Keyboard MIDI 1", kSends, kHardware},
    {28, 0, "UM-ONE", "UM-ONE MIDI 1", kTakes | kSends, kHardware},
    {32, 0, "UM-TWO", "UM-TWO MIDI 1", kTakes | kSends, kHardware},
    {128, 0, "FLUID Synth (4242)", "Synth input port (4242:0)", kTakes,
     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER |
         SND_SEQ_PORT_TYPE_APPLICATION},
};

// The cases fix an order of precedence. A number is taken as an address and does not fall back to
// names (20:5 is an error), a whole name wins over the beginning of one, and a beginning wins over
// a part from the middle. "USB2.0-MIDI" is therefore 20:0 as a client's full name, while the
// shorter "USB" is ambiguous.
TEST(SequencerPortsTest, ANameFindsExactlyTheRightPortOrSaysWhyNot) {
    struct Case {
        const char* name;
        const char* port;  // "client:port", or the start of the error
    } cases[] = {
        {"14:0", "14:0"},
        {"20", "20:0"},
        {"20:1", "20:1"},
        {"20:5", "no ALSA sequencer port 20:5"},
        {"USB2.0-MIDI MIDI 2", "20:1"},  // a dot in the name is no client.port
        {"USB2.0-MIDI", "20:0"},         // a client's name: its first port
        {"USB2.0-MIDI:1", "20:1"},
        {"Midi Through", "14:0"},
        {"midi thr", "14:0"},  // the beginning of a name, in any case
        {"FLUID", "128:0"},
        {"Synth input", "128:0"},
        {"MIDI 2", "20:1"},  // else a part of one
        {"UM-",
         "\"UM-\" matches several ALSA sequencer ports: 28:0 (UM-ONE:UM-ONE MIDI 1); "
         "32:0 (UM-TWO:UM-TWO MIDI 1);"},
        {"USB", "\"USB\" matches several"},  // the client's first port and its second by name
        {"Through Port-0", "14:0"},
        {"Drum machine", "no ALSA sequencer port matches \"Drum machine\""},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<SequencerPort> found = findSequencerPort(kStudio, c.name, error);
        // Success and failure are folded into one string, so that a single column of the table can
        // hold either outcome.
        std::string got =
            found ? std::to_string(found->client) + ":" + std::to_string(found->port) : error;
        // Only as many characters as the table gives are compared, which lets a long error be
        // listed by its opening words.
        EXPECT_EQ(got.substr(0, std::string(c.port).size()), c.port) << c.name << ": " << got;
    }
}

// Without "+in", whether input is connected depends on the kind of port: 14:0 and 20:0 have the
// same capabilities, but the software port gets output only and the hardware port gets both ways.
// Output is required in either case, so 24:0, which only sends, is refused.
TEST(SequencerPortsTest, AThroughPortIsForOutputUnlessInputIsAskedForAndDirectionsAreChecked) {
    struct Case {
        const char* named;  // the port as --midi alsa:PORT names it
        bool to, from;
        const char* error;
    } cases[] = {
        {"14:0", true, false, ""},    // it would send back what it takes
        {"14:0+in", true, true, ""},  // asked for in so many words
        {"20:0", true, true, ""},     // a hardware interface both ways
        {"128:0", true, false, ""},
        {"128:0+in", false, false,
         "ALSA port 128:0 (FLUID Synth (4242):Synth input port (4242:0)) only takes MIDI: it "
         "cannot be the input"},
        {"24:0", false, false,
         "ALSA port 24:0 (Keyboard:Keyboard MIDI 1) only sends MIDI: it cannot take the output"},
    };
    for (const Case& c : cases) {
        // Splits off the "+in" suffix: "14:0+in" becomes the name "14:0" with input set, and only
        // the name goes to the lookup.
        PortRequest request = parsePortRequest(c.named);
        std::string error;
        std::optional<SequencerPort> port = findSequencerPort(kStudio, request.name, error);
        ASSERT_TRUE(port) << c.named << ": " << error;
        std::optional<SequencerConnection> plan = planConnection(*port, request.input, error);
        // An empty expected error stands for success, so a plan must exist exactly when the
        // error's first character is the terminating zero.
        EXPECT_EQ(plan.has_value(), *c.error == 0) << c.named;
        EXPECT_EQ(plan ? "" : error, c.error) << c.named;
        if (!plan) continue;
        EXPECT_EQ(plan->to, c.to) << c.named;
        EXPECT_EQ(plan->from, c.from) << c.named;
    }
    EXPECT_EQ(parsePortRequest("+in").name, "+in") << "a suffix alone is a name";
    std::vector<std::string> directions;
    // The words follow the order of kStudio. 14:0 and 20:0 can both send and take, yet the first
    // reads "through" and the second "both", so the port's type counts here as well as its
    // capabilities.
    for (const SequencerPort& p : kStudio) directions.push_back(p.direction());
    EXPECT_EQ(directions, (std::vector<std::string>{"through", "both", "both", "sends", "both",
                                                    "both", "takes"}));
}

// When the use is given, the port's type no longer matters: 14:0 as an input connects from it
// alone, and 20:0 gets one direction although it has two. Only the capability for the wanted
// direction can lead to a refusal, so 24:0 is good as an input and fails as an output.
TEST(SequencerPortsTest, AnInputOrOutputPortIsConnectedOnlyItsWayAndNeedsThatDirection) {
    struct Case {
        const char* named;
        PortUse use;
        bool to, from;
        const char* error;
    } cases[] = {
        {"14:0", PortUse::Input, false, true, ""},  // a software port gives input when asked
        {"14:0", PortUse::Output, true, false, ""},
        {"20:0", PortUse::Input, false, true, ""},
        {"20:0", PortUse::Output, true, false, ""},
        {"24:0", PortUse::Input, false, true, ""},
        {"128:0", PortUse::Input, false, false,
         "ALSA port 128:0 (FLUID Synth (4242):Synth input port (4242:0)) only takes MIDI: it "
         "cannot be the input"},
        {"24:0", PortUse::Output, false, false,
         "ALSA port 24:0 (Keyboard:Keyboard MIDI 1) only sends MIDI: it cannot take the output"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<SequencerPort> port = findSequencerPort(kStudio, c.named, error);
        ASSERT_TRUE(port) << c.named << ": " << error;
        // The false says that no "+in" was given; PortUse::Input has to be enough by itself to get
        // input from the software port.
        std::optional<SequencerConnection> plan = planConnection(*port, c.use, false, error);
        EXPECT_EQ(plan ? "" : error, c.error) << c.named;
        if (!plan) continue;
        EXPECT_EQ(plan->to, c.to) << c.named;
        EXPECT_EQ(plan->from, c.from) << c.named;
    }
}

// An announcement as the sequencer's system client sends it.
snd_seq_event_t announcement(snd_seq_event_type_t type, int client, int port) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = type;
    // The source is who speaks, the system client's announce port; the port being spoken about
    // travels in data.addr. PortWatch depends on both, as the event from client 99 further down
    // shows.
    event.source.client = SND_SEQ_CLIENT_SYSTEM;
    event.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    event.data.addr.client = static_cast<unsigned char>(client);
    event.data.addr.port = static_cast<unsigned char>(port);
    return event;
}

TEST(SequencerPortsTest, TheWatchedPortGoesAwayAndComesBackUnderItsNames) {
    // The interface is unplugged, another device comes and goes, the interface comes back with
    // another client number.
    std::vector<SequencerPort> present = kStudio;
    int lookUps = 0;
    // Captures the list by reference, so the port added to it below is found, and counts its calls
    // so the test can tell when the watch asks.
    PortWatch::LookUp lookUp = [&](int client, int port) -> std::optional<SequencerPort> {
        ++lookUps;
        for (const SequencerPort& p : present)
            if (p.client == client && p.port == port) return p;
        return std::nullopt;
    };
    PortWatch watch;
    watch.connected(kStudio[1]);  // 20:0, USB2.0-MIDI MIDI 1
    SequencerPort back;
    using Change = PortWatch::Change;
    // The steps build on each other and cannot be reordered: the start of 40:0 is ignored because
    // the watch is still connected, the exit of client 20 takes the port away, and from then on
    // each start is looked up and compared by name. 28:0 has other names; 36:0 has the same ones
    // under a new client number.
    struct Step {
        snd_seq_event_type_t type;
        int client, port;
        Change change;
    } steps[] = {
        {SND_SEQ_EVENT_PORT_EXIT, 20, 1, Change::None},   // the other port of the client
        {SND_SEQ_EVENT_PORT_START, 40, 0, Change::None},  // not looked up while connected
        {SND_SEQ_EVENT_CLIENT_EXIT, 20, 0, Change::Gone},
        {SND_SEQ_EVENT_PORT_EXIT, 20, 0, Change::None},   // gone already
        {SND_SEQ_EVENT_PORT_START, 28, 0, Change::None},  // another device
        {SND_SEQ_EVENT_PORT_START, 36, 0, Change::Returned},
    };
    // The old 20:0 entry may stay in the list, since a lookup asks for the address in the
    // announcement and not for a name.
    present.push_back({36, 0, "USB2.0-MIDI", "USB2.0-MIDI MIDI 1", kTakes | kSends, kHardware});
    for (const Step& s : steps) {
        snd_seq_event_t event = announcement(s.type, s.client, s.port);
        EXPECT_EQ(watch.take(event, lookUp, back), s.change) << s.type << " " << s.client;
    }
    EXPECT_EQ(back.client, 36);
    // The two lookups are those for 28:0 and 36:0. The start of 40:0 came too early, and exits
    // need none.
    EXPECT_EQ(lookUps, 2) << "ports are looked up only while the watched one is gone";
    // The watch is told the new address; after this an exit of 36:0 is the one that counts, as the
    // last line of the test proves.
    watch.connected(back);
    EXPECT_FALSE(watch.gone());
    snd_seq_event_t exit = announcement(SND_SEQ_EVENT_PORT_EXIT, 36, 0);
    exit.source.client = 99;  // only the system client announces
    EXPECT_EQ(watch.take(exit, lookUp, back), Change::None);
    EXPECT_EQ(watch.take(announcement(SND_SEQ_EVENT_PORT_EXIT, 36, 0), lookUp, back), Change::Gone);
}

TEST(AlsaMidiDeviceTest, WithoutASequencerItSaysSoAndSendsNothing) {
    // Tests for existence, not for access rights: where the node exists but may not be opened,
    // this test and the sequencer tests below are all skipped.
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this host has a sequencer";
    // No name, an address and a port name must fail alike, with the error about opening the
    // sequencer and not one about a port that was not found.
    for (const char* port : {"", "14:0", "Midi Through"}) {
        AlsaMidiDevice device(port);
        std::string error;
        EXPECT_FALSE(device.open(error));
        EXPECT_NE(error.find("cannot open the ALSA sequencer"), std::string::npos) << error;
        EXPECT_FALSE(sendFramed(device, {0x90, 0x24, 0x40}));
        // With no descriptor there is nothing for an event wait to poll.
        EXPECT_EQ(device.pollFd(), -1);
    }
    std::vector<SequencerPort> ports;
    std::string error;
    EXPECT_FALSE(listSequencerPorts(ports, error));
    EXPECT_TRUE(ports.empty());
    // The description is built from the given name alone and needs no open().
    EXPECT_EQ(AlsaMidiDevice("").describe(), "alsa");
    EXPECT_EQ(AlsaMidiDevice("20:0").describe(), "alsa:20:0");
}

// On a host with a sequencer: the device against ports of a client of the test's own.
bool haveSequencer() {
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// A sequencer client of the test's own with one port, which sends and takes MIDI bytes.
struct TestClient {
    snd_seq_t* seq = nullptr;
    int port = -1;
    AlsaMidiCodec codec;

    explicit TestClient(const char* name) {
        // Non-blocking mode is what lets the inner loop of receive() end: with nothing left to
        // read, the input call returns an error instead of waiting. After a failed open the handle
        // is set to null so the destructor does not close it.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) seq = nullptr;
        if (seq) snd_seq_set_client_name(seq, name);
    }
    ~TestClient() {
        if (seq) snd_seq_close(seq);
    }
    void makePort(const char* name, unsigned caps, unsigned type) {
        port = snd_seq_create_simple_port(seq, name, caps, type);
    }
    // Only the port is deleted. The client stays open and keeps its number, so a later makePort()
    // brings the port back on the same client.
    void removePort() {
        snd_seq_delete_simple_port(seq, port);
        port = -1;
    }
    void send(const Bytes& bytes) {
        // Each event is sent as it is made: a system exclusive event points into the framer.
        MidiMessageFramer framer;
        for (uint8_t b : bytes) {
            snd_seq_event_t event;
            if (framer.feed(b) == MidiMessageFramer::Result::Pending ||
                !AlsaMidiCodec::encode(framer.message(), &event))
                continue;
            // The encoded event carries no address yet. It leaves from this port, goes to whoever
            // is subscribed to it, and bypasses the queues; the direct output call also skips the
            // output buffer, so no drain is needed.
            snd_seq_ev_set_source(&event, port);
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            snd_seq_event_output_direct(seq, &event);
        }
    }
    /// What arrives within a while.
    Bytes receive(int milliseconds) {
        // The timeout starts again after every arrival, so this returns only once the line has
        // been quiet that long. An expected message therefore still costs the full wait, and an
        // empty result means silence for the whole time.
        Bytes got;
        pollfd fds[4];
        int count = snd_seq_poll_descriptors(seq, fds, 4, POLLIN);
        while (poll(fds, count, milliseconds) > 0) {
            snd_seq_event_t* event = nullptr;
            // Reads until nothing is left, because the library may fetch several events at once
            // into its own buffer, where poll() no longer sees them.
            while (snd_seq_event_input(seq, &event) >= 0 && event) {
                Bytes part = codec.decode(*event);
                got.insert(got.end(), part.begin(), part.end());
            }
        }
        return got;
    }
};

// The device on the event wait, with what it received.
struct Pumped {
    // Members are initialized in the order of declaration: the device must exist before the
    // reference to it is bound, and the clock before the wait that uses it.
    std::unique_ptr<AlsaMidiDevice> owned;
    AlsaMidiDevice& device;
    MonotonicClock clock;
    EventWait events{clock};
    Bytes received;

    explicit Pumped(const std::string& port) : Pumped(std::make_unique<AlsaMidiDevice>(port)) {}
    explicit Pumped(std::unique_ptr<AlsaMidiDevice> made) : owned(std::move(made)), device(*owned) {
        // Set before open(), so that no message can arrive without a place to go.
        device.setMessageSink(wireBytesInto(received));
    }
    bool open(std::string& error) {
        if (!device.open(error)) return false;
        // Added only after a successful open, since a device that failed to open has no descriptor
        // to offer.
        events.addSource(&device);
        return true;
    }
    /// Runs the wait until a condition holds or a second passes; the condition's last value.
    template <typename Condition>
    bool runUntil(Condition condition) {
        // One deadline covers the whole loop. The condition is tested after each wait, so
        // unrelated events merely lead to another round, and a condition that stays false costs
        // the full second.
        Nanos end = clock.now() + kSecond;
        while (!condition() && clock.now() < end) events.wait(end);
        return condition();
    }
};

constexpr unsigned kAppType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

TEST(AlsaSequencerTest, AThroughPortTakesTheOutputOnlyUnlessItsInputIsAskedFor) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this host";
    TestClient through("kolvane-test-through");
    through.makePort("kolvane-test-through port", kTakes | kSends, kSoftware);
    for (const char* name : {"kolvane-test-through", "kolvane-test-through+in"}) {
        SCOPED_TRACE(name);
        // Made anew for each name, so the second round starts with a fresh device and an empty
        // list of received bytes against the same port.
        Pumped pumped(name);
        std::string error;
        ASSERT_TRUE(pumped.open(error)) << error;
        EXPECT_TRUE(sendFramed(pumped.device, {0x99, 0x24, 0x64}));
        EXPECT_EQ(through.receive(200), (Bytes{0x99, 0x24, 0x64}));
        through.send({0x99, 0x26, 0x50});
        const bool asked = std::string(name).ends_with("+in");
        // The result is ignored on purpose. Without "+in" nothing may arrive, so this runs out its
        // second and the comparison below then expects an empty list.
        pumped.runUntil([&] { return pumped.received.size() >= 3; });
        EXPECT_EQ(pumped.received, asked ? (Bytes{0x99, 0x26, 0x50}) : Bytes{});
    }
}

TEST(AlsaSequencerTest, APortThatCannotDoItsDirectionIsRefusedWithTheReason) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this host";
    TestClient keyboard("kolvane-test-keys");
    keyboard.makePort("kolvane-test-keys out", kSends, kHardware);
    AlsaMidiDevice device("kolvane-test-keys");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_NE(error.find("only sends MIDI: it cannot take the output"), std::string::npos) << error;
}

TEST(AlsaSequencerTest, APortThatGoesAwayIsGoneAndItsReturnIsConnectedAgain) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this host";
    TestClient interface("kolvane-test-usb");
    // This is the port's name, not the client's, so the device has to find it by the port. The dot
    // must not be read as a separator between client and port.
    const char* name = "kolvane-test USB2.0-MIDI MIDI 2";  // a dot and spaces
    interface.makePort(name, kTakes | kSends, kHardware);
    Pumped pumped(name);
    std::string error;
    ASSERT_TRUE(pumped.open(error)) << error;

    // A system exclusive message longer than the decoder's buffer arrives whole.
    Bytes sysex(1000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    interface.send(sysex);
    EXPECT_TRUE(pumped.runUntil([&] { return pumped.received.size() >= sysex.size(); }));
    EXPECT_EQ(pumped.received, sysex);

    interface.removePort();  // unplugged
    // The device learns of the removal from an event, which it sees only while the wait is
    // running.
    EXPECT_TRUE(pumped.runUntil([&] { return pumped.device.gone(); }));
    EXPECT_FALSE(sendFramed(pumped.device, {0x99, 0x24, 0x64}));
    interface.makePort(name, kTakes | kSends, kHardware);  // plugged in again
    // No second open() here: servicing the announcement of the new port is enough to connect it
    // again, found by its name.
    EXPECT_TRUE(pumped.runUntil([&] { return !pumped.device.gone(); }));
    EXPECT_TRUE(sendFramed(pumped.device, {0x99, 0x24, 0x64}));
    EXPECT_EQ(interface.receive(200), (Bytes{0x99, 0x24, 0x64}));
}

// The ports of every client named `name`, by client, as the test's client sees them.
std::vector<std::vector<std::string>> portsOfClientsNamed(snd_seq_t* seq, const std::string& name) {
    std::vector<std::vector<std::string>> clients;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // Allocated on the stack of this function, so nothing needs freeing, but the pointers must not
    // leave it; the names are copied into strings.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The queries return the entry after the one set, so -1 makes them begin at number 0. The port
    // has to be set back to -1 for each client too.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        if (snd_seq_client_info_get_name(client) != name) continue;
        // Added before the ports are read, so a client without ports still appears, as an empty
        // list.
        clients.emplace_back();
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            clients.back().push_back(snd_seq_port_info_get_name(port));
    }
    return clients;
}

TEST(AlsaSequencerTest, AnInputDeviceListensToItsPortAndNeverSendsToIt) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this host";
    TestClient keyboard("kolvane-test-virtual keys");
    keyboard.makePort("kolvane-test-virtual keys port", kTakes | kSends, kSoftware);
    Pumped pumped(AlsaMidiDevice::inputOnly("kolvane-test-virtual keys+in"));
    std::string error;
    ASSERT_TRUE(pumped.open(error)) << error;
    // One inner list with one name means one client with an input port and no output port. The
    // query covers every client of that name on the host, so the test needs to be the only one
    // running.
    EXPECT_EQ(portsOfClientsNamed(keyboard.seq, "Kolvane"),
              (std::vector<std::vector<std::string>>{{"Kolvane input"}}));
    keyboard.send({0x99, 0x28, 0x40});
    EXPECT_TRUE(pumped.runUntil([&] { return pumped.received.size() >= 3; }));
    EXPECT_EQ(pumped.received, (Bytes{0x99, 0x28, 0x40}));
    // The return value is left unchecked; what matters is that nothing reaches the keyboard's
    // port, which could take it.
    sendFramed(pumped.device, {0x99, 0x24, 0x64});
    EXPECT_EQ(keyboard.receive(200), Bytes{}) << "nothing goes to the port it listens to";

    TestClient dump("kolvane-test-dump");
    dump.makePort("kolvane-test-dump port", kTakes, kAppType);
    std::unique_ptr<AlsaMidiDevice> refused = AlsaMidiDevice::inputOnly("kolvane-test-dump");
    EXPECT_FALSE(refused->open(error));
    EXPECT_NE(error.find("only takes MIDI: it cannot be the input"), std::string::npos) << error;
}

TEST(AlsaSequencerTest, BothWaysAreOneClientWithAPortEachThatFollowItsPeer) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this host";
    TestClient synth("kolvane-test-synth");
    synth.makePort("kolvane-test-synth in", kTakes, kAppType);
    TestClient pads("kolvane-test-pads");
    // This port can take MIDI too, so the silence checked below comes from how the device connects
    // and not from the port's own limits.
    pads.makePort("kolvane-test-pads out", kTakes | kSends, kSoftware);
    AlsaMidiDevice device("kolvane-test-synth", "kolvane-test-pads");
    Bytes received;
    device.setMessageSink(wireBytesInto(received));
    MonotonicClock clock;
    EventWait events(clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    events.addSource(&device);
    auto runUntil = [&](auto condition) {
        Nanos end = clock.now() + kSecond;
        while (!condition() && clock.now() < end) events.wait(end);
        return condition();
    };
    EXPECT_EQ(portsOfClientsNamed(synth.seq, "Kolvane"),
              (std::vector<std::vector<std::string>>{{"Kolvane output", "Kolvane input"}}));
    EXPECT_EQ(device.describe(), "alsa:kolvane-test-synth with input from alsa:kolvane-test-pads");

    EXPECT_TRUE(sendFramed(device, {0x99, 0x24, 0x64}));
    EXPECT_EQ(synth.receive(200), (Bytes{0x99, 0x24, 0x64}));
    EXPECT_EQ(pads.receive(100), Bytes{}) << "the output goes only to its port";
    pads.send({0x99, 0x26, 0x50});
    EXPECT_TRUE(runUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (Bytes{0x99, 0x26, 0x50}));

    pads.removePort();  // the input's peer goes away and comes back
    // Losing the input's peer is enough for gone(), although the output's port is still there.
    EXPECT_TRUE(runUntil([&] { return device.gone(); }));
    pads.makePort("kolvane-test-pads out", kTakes | kSends, kSoftware);
    EXPECT_TRUE(runUntil([&] { return !device.gone(); }));
    // Without this the three bytes from before would satisfy the next condition at once.
    received.clear();
    pads.send({0x99, 0x27, 0x51});
    EXPECT_TRUE(runUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (Bytes{0x99, 0x27, 0x51}));
    // The output must still work after the input side has been connected again.
    EXPECT_TRUE(sendFramed(device, {0x99, 0x25, 0x60}));
    EXPECT_EQ(synth.receive(200), (Bytes{0x99, 0x25, 0x60}));
}

}  // namespace
}  // namespace kv
