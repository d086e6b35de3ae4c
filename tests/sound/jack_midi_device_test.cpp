#include "host/jack/jack_midi_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/devices/spsc_ring.h"
#include "host/event_wait.h"
#include "host/library_log.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "robust/pty_session.h"
#include "song/song_document.h"
#include "support/jack_server.h"
#include "support/memory_midi_device.h"
#include "support/temporary_folder.h"

// The JACK client library keeps its metadata in a Berkeley DB whose allocations it never frees;
// they are the library's, not the program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-5.3.so\n";
}

namespace kv {
namespace {

constexpr int kRate = JackTestServer::kRate;

void sleepUntil(Nanos t) {
    timespec ts{static_cast<time_t>(t / kSecond), static_cast<long>(t % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// The times and first frame of one period, as the server told its clients.
struct Cycle {
    jack_nframes_t frame = 0;
    jack_time_t start = 0, next = 0;
};

// A JACK server of the test's own, the default server of every client the test makes, with a
// watcher client that watches its periods.
struct JackServer : ::testing::Test {
    JackTestServer server;
    jack_client_t* watcher = nullptr;
    std::atomic<int> xruns{0};
    std::vector<Cycle> cycles = std::vector<Cycle>(1 << 16);
    std::atomic<size_t> cycleCount{0};

    static int onXrun(void* self) {
        ++static_cast<JackServer*>(self)->xruns;
        return 0;
    }
    static int onProcess(jack_nframes_t, void* self) {
        auto* test = static_cast<JackServer*>(self);
        size_t n = test->cycleCount.load(std::memory_order_relaxed);
        if (n == test->cycles.size()) return 0;
        Cycle& c = test->cycles[n];
        float period;
        jack_get_cycle_times(test->watcher, &c.frame, &c.start, &c.next, &period);
        test->cycleCount.store(n + 1, std::memory_order_release);
        return 0;
    }

    /// True when the server has a port of that name.
    bool portExists(const std::string& name) const {
        return jack_port_by_name(watcher, name.c_str()) != nullptr;
    }

    /// The frame the server's clock gave to a moment of JACK time; -1 when no period held it.
    double frameAt(jack_time_t t) const {
        size_t n = cycleCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            const Cycle& c = cycles[i];
            // The period ends where the next one starts, or where it was expected to.
            jack_time_t end = i + 1 < n ? cycles[i + 1].start : c.next;
            if (t >= c.start && t < end)
                return c.frame + double(t - c.start) * 256 / double(end - c.start);
        }
        return -1;
    }

    void SetUp() override { startServer(); }
    /// Starts the server and its watcher (again, after the server was stopped).
    void startServer() {
        cycleCount = 0;
        server.start([this](jack_client_t* client) {
            watcher = client;  // before its first period, which reads it
            jack_set_xrun_callback(client, onXrun, this);
            jack_set_process_callback(client, onProcess, this);
        });
    }
    // The watcher's callbacks write this fixture's fields: it closes before they go.
    void TearDown() override { server.stop(); }
};

// What jack_midi_dump -a printed: one (frame, "b9 7b 00") per message.
std::vector<std::pair<long, std::string>> readDump(const std::string& path) {
    std::vector<std::pair<long, std::string>> messages;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        long frame;
        unsigned a, b, c;
        char text[16];
        int n = std::sscanf(line.c_str(), " %ld: %x %x %x", &frame, &a, &b, &c);
        if (n == 4)
            std::snprintf(text, sizeof text, "%02x %02x %02x", a, b, c);
        else if (n == 3)
            std::snprintf(text, sizeof text, "%02x %02x", a, b);
        else
            continue;
        messages.emplace_back(frame, text);
    }
    return messages;
}

// One run of a pattern through the device into jack_midi_dump.
struct DumpedRun {
    std::vector<jack_time_t> sent;                     // when each step was due
    std::vector<std::string> expected;                 // the messages played
    std::vector<std::pair<long, std::string>> dumped;  // what the monitor saw, with frames
};

// jack_midi_dump writing to a file, and a device opened on its input. The monitor's port shows
// before its client is active; until then a connection is refused.
void openOnMonitor(const JackServer& server, const std::string& dumpPath, pid_t& dump,
                   JackMidiDevice& device) {
    dump = spawnProgram({"jack_midi_dump", "-a"}, dumpPath);
    ASSERT_GT(dump, 0);
    for (int i = 0; i < 750 && !server.portExists("midi-monitor:input"); ++i) usleep(20'000);
    ASSERT_TRUE(server.portExists("midi-monitor:input")) << "jack_midi_dump did not come up";
    std::string error;
    bool opened = device.open(error);
    for (int i = 0; i < 50 && !opened; ++i) {
        usleep(20'000);
        opened = device.open(error);
    }
    ASSERT_TRUE(opened) << error;
}

// Ahead: each step is sent the device's lead before its moment, then a program change for a
// moment half way to it, sent later but due earlier, as a clock between steps is.
void playIntoMonitor(const JackServer& server, DumpedRun& run, int steps, Nanos step,
                     bool ahead = false) {
    std::string dumpPath = tempPath("dump.txt");
    pid_t dump = -1;
    JackMidiDevice device("midi-monitor:input");
    openOnMonitor(server, dumpPath, dump, device);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(device.clientName(), "Kolvane");
    std::vector<std::string> ports = listJackMidiPorts().value_or(std::vector<std::string>{});
    for (const char* port : {"midi-monitor:input (takes MIDI)", "Kolvane:midi_in (takes MIDI)",
                             "Kolvane:midi_out (sends MIDI)"})
        EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end()) << port;

    MonotonicClock clock;
    const Nanos start = clock.now() + 50 * kMillisecond;
    const Nanos lead = ahead ? device.sendsAhead() : 0;
    if (ahead) {
        EXPECT_EQ(lead, 256 * kSecond / kRate + 2 * kMillisecond);
    }
    for (int k = 0; k < steps; ++k) {
        // Sent up to 1.5 ms late, stamped with its due time as playback does.
        const Nanos due = start + k * step;
        sleepUntil(due - lead + (k * 7919 % 1500) * 1000);
        run.sent.push_back(jack_get_time() - (clock.now() - due) / 1000);
        if (ahead) run.expected.push_back("c9 05");
        std::vector<uint8_t> bytes = {0xB9, 0x7B, 0x00, 0x99};
        run.expected.push_back("b9 7b 00");
        if (k % 4 == 0) {
            bytes.insert(bytes.end(), {36, 127, 42, 80});
            run.expected.push_back("99 24 7f");
            run.expected.push_back("99 2a 50");
        } else if (k % 4 == 2) {
            bytes.insert(bytes.end(), {42, 60});
            run.expected.push_back("99 2a 3c");
        }
        bytes.insert(bytes.end(), {34, 0});
        run.expected.push_back("99 22 00");
        EXPECT_TRUE(sendFramed(device, bytes, due));
        if (ahead) {
            sleepUntil(due - lead / 2);
            EXPECT_TRUE(sendFramed(device, {0xC9, 0x05}, due - lead / 2));
        }
    }
    usleep(100'000);
    device.close();
    stopProgram(dump);
    // The next run's monitor takes the same name only once this one has left the server.
    for (int i = 0; i < 250 && server.portExists("midi-monitor:input"); ++i) usleep(20'000);
    run.dumped = readDump(dumpPath);
    unlink(dumpPath.c_str());
}

// How well a run kept time: each step against one period after the frame the server's clock
// gave to its due time.
struct Timing {
    int onTime = 0;     // steps within 1 frame, all their messages together
    double worst = 0;   // frames, over all steps
    double median = 0;  // frames
    long minSpacing = 0, maxSpacing = 0;
    int between = 0;  // program changes half the lead before their step, within a frame
};

Timing judge(const JackServer& server, const DumpedRun& run) {
    Timing timing;
    std::vector<long> stepFrames;
    std::vector<bool> together;
    std::vector<long> betweenFrames;
    for (const auto& [frame, text] : run.dumped) {
        if (text == "c9 05") {
            betweenFrames.push_back(frame);
        } else if (text == "b9 7b 00") {
            stepFrames.push_back(frame);
            together.push_back(true);
        } else if (!stepFrames.empty() && frame - stepFrames.back() > 1) {
            together.back() = false;  // a message sent microseconds later may be a frame later
        }
    }
    if (stepFrames.size() != run.sent.size()) return timing;
    // The monitor counts frames from its own start: measure against the median offset.
    std::vector<double> offsets;
    for (size_t k = 0; k < run.sent.size(); ++k)
        offsets.push_back(stepFrames[k] - (server.frameAt(run.sent[k]) + 256 + 96));
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double reference = sorted[sorted.size() / 2];
    std::vector<double> errors;
    timing.minSpacing = 1 << 30;
    for (size_t k = 0; k < offsets.size(); ++k) {
        double error = std::abs(offsets[k] - reference);
        errors.push_back(error);
        timing.worst = std::max(timing.worst, error);
        if (error <= 1.0 && together[k]) ++timing.onTime;
        if (k == 0) continue;
        timing.minSpacing = std::min(timing.minSpacing, stepFrames[k] - stepFrames[k - 1]);
        timing.maxSpacing = std::max(timing.maxSpacing, stepFrames[k] - stepFrames[k - 1]);
    }
    std::sort(errors.begin(), errors.end());
    timing.median = errors[errors.size() / 2];
    const double half = (256.0 * kSecond / kRate + 2 * kMillisecond) / 2 * kRate / kSecond;
    for (size_t k = 0; k < betweenFrames.size() && k < stepFrames.size(); ++k)
        if (std::abs(static_cast<double>(stepFrames[k] - betweenFrames[k]) - half) <= 1.0)
            ++timing.between;
    return timing;
}

// A played pattern reaches a JACK MIDI monitor message for message, each step at the frame of
// the moment it was due, however late it was sent.
// Plays a pattern into the monitor (ahead or not) and judges the best of three runs.
void playsOnTheFramesOfItsSteps(JackServer& server, bool ahead) {
    // 120 beats a minute, every 1/64 step: 31.25 ms, 1500 frames a step.
    const Nanos step = 31'250'000;
    const int steps = 32;
    // A server without real-time scheduling on a busy machine misses periods and wakes its
    // clients early or late, which moves a message by up to a period whatever the device does.
    // Such a run is played again, and the best of three is judged: most steps on their frame.
    DumpedRun best;
    Timing bestTiming;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        int xrunsBefore = server.xruns;
        DumpedRun run;
        playIntoMonitor(server, run, steps, step, ahead);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(run.dumped.size(), run.expected.size());
        for (size_t i = 0; i < run.dumped.size(); ++i)
            ASSERT_EQ(run.dumped[i].second, run.expected[i]) << "message " << i;
        Timing timing = judge(server, run);
        if (attempt == 1 || timing.onTime > bestTiming.onTime) {
            best = run;
            bestTiming = timing;
        }
        if (timing.onTime == steps && (!ahead || timing.between == steps)) break;
        std::printf("[ note     ] %d steps on their frame, %d missed periods; playing again\n",
                    timing.onTime, server.xruns - xrunsBefore);
    }
    EXPECT_GE(bestTiming.onTime, steps - 1);
    EXPECT_LE(bestTiming.median, 1.0);
    EXPECT_GE(bestTiming.minSpacing, 1499);
    EXPECT_LE(bestTiming.maxSpacing, 1501);
    if (ahead) {
        EXPECT_GE(bestTiming.between, steps - 1);
    }
    std::printf(
        "[ measure  ] step spacing %ld..%ld frames (grid 1500); %d of %d steps within 1 "
        "frame of the frame of their due time, median %.2f, worst %.2f frames\n",
        bestTiming.minSpacing, bestTiming.maxSpacing, bestTiming.onTime, steps, bestTiming.median,
        bestTiming.worst);
}

// A played pattern reaches a JACK MIDI monitor message for message, each step at the frame of
// the moment it was due, however late it was sent.
TEST_F(JackServer, PlaysAPatternOnTheFramesOfItsSteps) {
    playsOnTheFramesOfItsSteps(*this, false);
}

// Steps sent a period and a margin ahead land on the frames of their moments too, and a message
// sent after a step for an earlier moment goes out before it, on its own frame.
TEST_F(JackServer, StepsSentAheadLandOnTheFramesOfTheirMoments) {
    playsOnTheFramesOfItsSteps(*this, true);
}

// A stop drops what was sent ahead and is due after it: of two notes queued, the one due before
// the stop sounds, the one due after it never does, and what the stop sends (all notes off)
// follows the one that sounded.
TEST_F(JackServer, AStopDropsTheStepsQueuedAfterItAndLeavesNoNoteHanging) {
    const std::string dumpPath = tempPath("stop_dump.txt");
    pid_t dump = -1;
    JackMidiDevice device("midi-monitor:input");
    openOnMonitor(*this, dumpPath, dump, device);
    ASSERT_FALSE(HasFatalFailure());

    MonotonicClock clock;
    for (int k = 0; k < 3; ++k) {
        const Nanos start = clock.now();
        EXPECT_TRUE(sendFramed(device, {0x99, 36, 127}, start + kMillisecond));
        EXPECT_TRUE(sendFramed(device, {0x99, 38, 127}, start + 40 * kMillisecond));
        sleepUntil(start + 3 * kMillisecond);
        device.dropAfter(clock.now());
        EXPECT_TRUE(sendFramed(device, {0xB9, 0x7B, 0x00}));
        sleepUntil(start + 100 * kMillisecond);
    }
    device.close();
    stopProgram(dump);
    std::vector<std::string> texts;
    for (const auto& [frame, text] : readDump(dumpPath)) texts.push_back(text);
    unlink(dumpPath.c_str());
    const std::vector<std::string> once = {"99 24 7f", "b9 7b 00"};
    EXPECT_EQ(texts,
              (std::vector<std::string>{once[0], once[1], once[0], once[1], once[0], once[1]}));
}

// A JACK client with one MIDI output that plays a fixed set of messages once asked.
struct Pads {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    std::atomic<bool> play{false};
    std::atomic<jack_time_t> playedAt{0};  // the moment of the first frame of the played period

    static int process(jack_nframes_t frames, void* self) {
        auto* pads = static_cast<Pads*>(self);
        void* buffer = jack_port_get_buffer(pads->out, frames);
        jack_midi_clear_buffer(buffer);
        if (!pads->play.exchange(false)) return 0;
        pads->playedAt = jack_frames_to_time(pads->client, jack_last_frame_time(pads->client));
        const uint8_t hit[] = {0x99, 0x24, 0x64}, off[] = {0x89, 0x24, 0x00}, clock[] = {0xF8},
                      cc[] = {0xB9, 0x7B, 0x00};
        jack_midi_event_write(buffer, 0, hit, 3);
        jack_midi_event_write(buffer, 10, off, 3);
        jack_midi_event_write(buffer, 10, clock, 1);
        jack_midi_event_write(buffer, 200, cc, 3);
        return 0;
    }
    bool start() {
        client = jack_client_open("kolvane-test-pads", JackNoStartServer, nullptr);
        if (!client) return false;
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, process, this);
        return out && jack_activate(client) == 0;
    }
    ~Pads() {
        if (client) jack_client_close(client);
    }
};

// Bytes played into the input port reach the device's sink in order, woken by the event wait;
// when the server goes away the device is gone and the wait stays calm.
TEST_F(JackServer, RecordsFromItsInputAndNoticesTheServerGoing) {
    Pads pads;
    ASSERT_TRUE(pads.start());
    JackMidiDevice device("kolvane-test-pads");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    std::vector<uint8_t> received;
    device.setMessageSink(wireBytesInto(received));

    MonotonicClock clock;
    EventWait events(clock);
    events.addSource(&device);
    pads.play = true;
    const std::vector<uint8_t> expected = {0x99, 0x24, 0x64, 0x89, 0x24,
                                           0x00, 0xF8, 0xB9, 0x7B, 0x00};
    Nanos deadline = clock.now() + 2 * kSecond;
    while (received.size() < expected.size() && clock.now() < deadline) {
        EXPECT_NE(events.wait(deadline), WakeReason::Deadline);
    }
    EXPECT_EQ(received, expected);

    stopProgram(server.pid);
    deadline = clock.now() + 3 * kSecond;
    while (!device.gone() && clock.now() < deadline) events.wait(deadline);
    EXPECT_TRUE(device.gone());
    EXPECT_FALSE(sendFramed(device, {0x99, 0x24, 0x64}));
    EXPECT_EQ(device.pollFd(), -1);
    EXPECT_EQ(events.wait(clock.now() + 20 * kMillisecond), WakeReason::Deadline);
    device.close();
}

// A JACK client with one MIDI input that keeps every message it receives.
struct Monitor {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    SpscRing<uint8_t, 1 << 16> bytes;
    SpscRing<uint16_t, 1 << 12> sizes;

    static int process(jack_nframes_t frames, void* self) {
        auto* monitor = static_cast<Monitor*>(self);
        void* buffer = jack_port_get_buffer(monitor->in, frames);
        for (uint32_t i = 0, n = jack_midi_get_event_count(buffer); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            monitor->bytes.pushAll(event.buffer, event.size);
            monitor->sizes.push(static_cast<uint16_t>(event.size));
        }
        return 0;
    }
    bool start() {
        client = jack_client_open("kolvane-test-monitor", JackNoStartServer, nullptr);
        if (!client) return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return in && jack_activate(client) == 0;
    }
    /// The messages received so far, one string of bytes each.
    std::vector<std::vector<uint8_t>> take() {
        std::vector<std::vector<uint8_t>> messages;
        while (const uint16_t* size = sizes.front()) {
            std::vector<uint8_t> message;
            for (uint16_t i = 0; i < *size; ++i) {
                message.push_back(*bytes.front());
                bytes.pop();
            }
            sizes.pop();
            messages.push_back(message);
        }
        return messages;
    }
    ~Monitor() {
        if (client) jack_client_close(client);
    }
};

// Waits on an event wait until a condition holds or two seconds pass.
template <typename Condition>
bool runUntil(EventWait& events, Condition condition) {
    Nanos end = events.clock().now() + 2 * kSecond;
    while (!condition() && events.clock().now() < end) events.wait(end);
    return condition();
}

// Kolvane's output connected to its own input, as a through client would: an audition is its
// two messages, and a message a player sends is echoed by the thru once.
// Each received message carries the moment of its frame on the host's clock: the pads play at
// frames 0, 10 and 200 of one period, and the stamps are those frames' moments, not the read's.
TEST_F(JackServer, EachReceivedMessageCarriesTheMomentOfItsFrame) {
    Pads pads;
    ASSERT_TRUE(pads.start());
    JackMidiDevice device("kolvane-test-pads");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    std::vector<std::pair<uint8_t, Nanos>> stamps;
    device.setMessageSink([&](const MidiMessage& m) {
        EXPECT_TRUE(device.arrivalOfReceived());
        stamps.emplace_back(m.status(), device.arrivalOfReceived().value_or(0));
    });
    MonotonicClock clock;
    EventWait events(clock);
    events.addSource(&device);
    pads.play = true;
    ASSERT_TRUE(runUntil(events, [&] { return stamps.size() >= 4; }));
    const Nanos hostMinusJack = clock.now() - static_cast<Nanos>(jack_get_time()) * 1000;
    const auto frameNanos = [](double frames) { return frames * kSecond / kRate; };
    ASSERT_EQ(stamps.size(), 4u);
    EXPECT_EQ(stamps[0].first, 0x99);
    EXPECT_EQ(stamps[3].first, 0xB9);
    EXPECT_NEAR(
        static_cast<double>(stamps[0].second),
        static_cast<double>(static_cast<Nanos>(pads.playedAt.load()) * 1000 + hostMinusJack),
        50'000.0);
    EXPECT_NEAR(static_cast<double>(stamps[1].second - stamps[0].second), frameNanos(10), 2'000.0);
    EXPECT_EQ(stamps[2].second, stamps[1].second);
    EXPECT_NEAR(static_cast<double>(stamps[3].second - stamps[0].second), frameNanos(200), 2'000.0);
}

TEST_F(JackServer, ALoopBetweenItsOwnPortsCarriesEachMessageOnce) {
    Monitor monitor;
    ASSERT_TRUE(monitor.start());
    Pads pads;
    ASSERT_TRUE(pads.start());
    JackMidiDevice device("kolvane-test-monitor:in");
    MonotonicClock clock;
    EventWait events(clock);
    MpuPort mpu(events, device);
    ASSERT_EQ(mpu.install(MpuPort::kBasePort, mpu.detectIrq(MpuPort::kBasePort)), 1)
        << mpu.deviceError();
    mpu.sendCommand(MpuPort::kMidiThruOn);
    ASSERT_EQ(jack_connect(watcher, "Kolvane:midi_out", "Kolvane:midi_in"), 0);
    ASSERT_EQ(jack_connect(watcher, "kolvane-test-pads:out", "Kolvane:midi_in"), 0);

    SongDocument document;
    document.instruments[3].key = 38;
    document.loudness = 90;
    audition(document, 3, mpu);
    auto quiet = [&](Nanos length) {
        Nanos end = clock.now() + length;
        while (clock.now() < end) events.wait(end);
    };
    quiet(500 * kMillisecond);
    using Messages = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(monitor.take(), (Messages{{0x99, 38, 90}, {0x99, 38, 0}}));

    // A note, its note-off, a clock, a control change: another master's clock is not passed on.
    pads.play = true;
    quiet(500 * kMillisecond);
    EXPECT_EQ(monitor.take(),
              (Messages{{0x99, 0x24, 0x64}, {0x89, 0x24, 0x00}, {0xB9, 0x7B, 0x00}}));
    EXPECT_EQ(mpu.feedbackGuard().dropped(), 5u);
}

// What the thru passes on over JACK: system exclusive, system common and real-time messages
// too, each one whole.
TEST_F(JackServer, EveryKindOfMessageGoesOutWhole) {
    Monitor monitor;
    ASSERT_TRUE(monitor.start());
    JackMidiDevice device("kolvane-test-monitor:in");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    std::vector<uint8_t> sysex(600, 0x15);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<std::vector<uint8_t>> sent = {
        {0x99, 0x24, 0x64}, {0xF8}, {0xF2, 0x10, 0x01}, sysex, {0xF6}, {0xC9, 0x05}};
    for (const auto& message : sent) EXPECT_TRUE(sendFramed(device, message));
    for (int i = 0; i < 100 && monitor.sizes.peek(sent.size() - 1) == nullptr; ++i) usleep(10'000);
    EXPECT_EQ(monitor.take(), sent);
}

// A burst larger than the input ring within one period: the ring keeps whole messages only.
TEST_F(JackServer, AFullInputRingDropsWholeMessages) {
    struct Burst : Pads {
        static int burst(jack_nframes_t frames, void* self) {
            auto* pads = static_cast<Burst*>(self);
            void* buffer = jack_port_get_buffer(pads->out, frames);
            jack_midi_clear_buffer(buffer);
            if (!pads->play.exchange(false)) return 0;
            const uint8_t hit[] = {0x99, 0x24, 0x64};
            for (int i = 0; i < 2000; ++i) jack_midi_event_write(buffer, 0, hit, 3);
            return 0;
        }
    } pads;
    pads.client = jack_client_open("kolvane-test-pads", JackNoStartServer, nullptr);
    ASSERT_TRUE(pads.client);
    pads.out = jack_port_register(pads.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(pads.client, Burst::burst, &pads);
    ASSERT_EQ(jack_activate(pads.client), 0);
    JackMidiDevice device("kolvane-test-pads");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    std::vector<uint8_t> received;
    device.setMessageSink(wireBytesInto(received));
    pads.play = true;
    usleep(200'000);  // the burst arrives while nothing takes bytes out of the ring
    MonotonicClock clock;
    EventWait events(clock);
    events.addSource(&device);
    runUntil(events, [&] { return !received.empty(); });
    events.pollNow();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.size() % 3, 0u) << "a message was cut";
    EXPECT_LT(received.size(), 6000u) << "the ring was bigger than the burst";
    for (size_t i = 0; i + 2 < received.size(); i += 3)
        ASSERT_EQ(std::vector<uint8_t>(received.begin() + i, received.begin() + i + 3),
                  (std::vector<uint8_t>{0x99, 0x24, 0x64}))
            << "at " << i;
}

// What jack_lsp -l prints for a port.
std::string portLatency(const std::string& port) {
    std::string path = tempPath("lsp.txt");
    pid_t lsp = spawnProgram({"jack_lsp", "-l", port}, path);
    int status = 0;
    waitpid(lsp, &status, 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path.c_str());
    return text.str();
}

// Messages go out a period and 2 ms after their moment: that is the latency the port reports.
TEST_F(JackServer, TheOutputPortReportsItsPeriodAndMarginOfLatency) {
    JackMidiDevice device("");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    const unsigned latency = 256 + kRate / 500;
    EXPECT_EQ(device.loopBackDelay(), (latency + 2 * 256) * kSecond / kRate);
    jack_latency_range_t range{};
    for (int i = 0; i < 100 && range.max == 0; ++i) {
        jack_port_get_latency_range(jack_port_by_name(watcher, "Kolvane:midi_out"),
                                    JackCaptureLatency, &range);
        if (range.max == 0) usleep(10'000);
    }
    EXPECT_EQ(range.min, latency);
    EXPECT_EQ(range.max, latency);
    const std::string lsp = portLatency("Kolvane:midi_out");
    const std::string reported = "port capture latency = [ " + std::to_string(latency) + " " +
                                 std::to_string(latency) + " ]";
    EXPECT_NE(lsp.find(reported), std::string::npos) << lsp;
    std::printf("[ measure  ] jack_lsp -l Kolvane:midi_out:\n%s", lsp.c_str());
}

// A peer port that leaves makes the device gone; when it comes back, connected again by a
// patchbay first or not, the device takes its input again.
TEST_F(JackServer, APeerPortThatGoesAndComesBackIsConnectedAgain) {
    auto pads = std::make_unique<Pads>();
    ASSERT_TRUE(pads->start());
    JackMidiDevice device("kolvane-test-pads:out");
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    std::vector<uint8_t> received;
    device.setMessageSink(wireBytesInto(received));
    MonotonicClock clock;
    EventWait events(clock);
    events.addSource(&device);

    for (bool patchbayFirst : {false, true}) {
        SCOPED_TRACE(patchbayFirst ? "connected by a patchbay first" : "connected by the device");
        pads.reset();  // the pads' program quits
        EXPECT_TRUE(runUntil(events, [&] { return device.gone(); }));
        EXPECT_FALSE(sendFramed(device, {0x99, 0x24, 0x64}));
        pads = std::make_unique<Pads>();  // and starts again
        ASSERT_TRUE(pads->start());
        if (patchbayFirst) {
            EXPECT_EQ(jack_connect(watcher, "kolvane-test-pads:out", "Kolvane:midi_in"), 0);
        }
        EXPECT_TRUE(runUntil(events, [&] { return !device.gone(); }));
        received.clear();
        pads->play = true;
        EXPECT_TRUE(runUntil(events, [&] { return received.size() >= 10; }));
        EXPECT_EQ(received.size(), 10u);
    }
}

// The real program on the test's server. --list-midi tells a server without MIDI ports from no
// server; a server that goes away while the program waits for a key is said at the next key,
// and when it comes back the program is its client again without being told.
TEST_F(JackServer, TheProgramSaysAtTheNextKeyThatTheServerWentAndComesBackWithIt) {
    const std::string listing = tempPath("list.txt");
    pid_t list = spawnProgram({KOLVANE_BINARY, "--list-midi"}, listing);
    waitpid(list, nullptr, 0);
    EXPECT_NE(robust::fileText(listing).find(
                  "JACK MIDI ports: none (JACK server running, no MIDI ports)"),
              std::string::npos)
        << robust::fileText(listing);
    unlink(listing.c_str());

    TemporaryFolder folder;
    for (const char* file : {"kv.cfg", "kv2.lgo"})
        std::filesystem::copy_file(std::filesystem::path(KOLVANE_DATA_FOLDER) / file,
                                   folder.path / file);
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi", "jack"}));
    ASSERT_TRUE(session.waitFor("Press any key"));
    session.type(" ");
    ASSERT_TRUE(portExists("Kolvane:midi_out"));

    stopProgram(server.pid);
    // The loss is said at the first key after the program heard of it, which on a busy machine
    // may take a while: cursor keys until it does.
    session.output.clear();
    for (int i = 0; i < 20 && session.output.find("MIDI device is gone!") == std::string::npos;
         ++i) {
        session.pause(100);
        session.type("\x1b[B");
    }
    EXPECT_NE(session.output.find("MIDI device is gone!"), std::string::npos);
    session.type(" ");  // the message's key

    startServer();
    for (int i = 0; i < 300 && !portExists("Kolvane:midi_out"); ++i) usleep(10'000);
    EXPECT_TRUE(portExists("Kolvane:midi_out")) << "the program did not come back";
    session.output.clear();
    session.type("\x1bOQ");  // F2: the audition plays, no message
    EXPECT_EQ(session.output.find("gone"), std::string::npos);
    session.type("f");
    session.type("q");
    if (session.output.find("File not saved") != std::string::npos) session.type("y");
    int status = session.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(session.cpuSeconds(), 2.0);
}

TEST_F(JackServer, APortThatMatchesNothingIsAClearFailure) {
    JackMidiDevice device("no-such-port");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_EQ(error, "no JACK MIDI port matches \"no-such-port\"");
    EXPECT_FALSE(portExists("Kolvane:midi_out")) << "the failed client left the server";
}

TEST(JackMidiDevice, NoServerIsAClearFailure) {
    routeJackLogs();
    const char* saved = std::getenv("JACK_DEFAULT_SERVER");
    std::string keep = saved ? saved : "";
    setenv("JACK_DEFAULT_SERVER", "kolvane-no-such-server", 1);
    JackMidiDevice device("");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_EQ(error.rfind("no JACK server is running", 0), 0u) << error;
    EXPECT_FALSE(listJackMidiPorts()) << "no server is no listing, not an empty one";
    if (saved)
        setenv("JACK_DEFAULT_SERVER", keep.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace kv
