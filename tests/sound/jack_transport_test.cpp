// The JACK transport against a server of the test's own and the jack_transport client: following
// its play, stop, locate and tempo, and leading it as the timebase master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/event_wait.h"
#include "host/jack/jack_transport_client.h"
#include "host/library_log.h"
#include "midi/jack_sync.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "support/jack_server.h"
#include "support/memory_midi_device.h"

// (The JACK library's own leaks are suppressed beside the JACK MIDI device's tests.)

namespace kv {
namespace {

constexpr int kRate = JackTestServer::kRate;

// A server of the test's own and, around it, the live transport on a real clock with a memory
// device for its bytes.
struct JackTransport : ::testing::Test {
    JackTestServer server;
    jack_client_t* watcher = nullptr;
    MonotonicClock clock;
    EventWait events{clock};
    MemoryMidiDevice midi{clock};
    MpuPort mpu{events, midi};
    TempoClock tempo{clock};
    SongDocument document;
    Transport transport{events, mpu, tempo, document};
    JackServerTransport jack{clock};

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(server.start());
        if (IsSkipped()) return;
        watcher = server.watcher;
        const int line = mpu.detectIrq(MpuPort::kBasePort);
        ASSERT_EQ(mpu.install(MpuPort::kBasePort, line), 1);
        ASSERT_TRUE(tempo.setTempo(document, 120));
        document.quantization = 4;  // 1/16
    }
    void TearDown() override {
        jack.close();
        server.stop();
    }
    /// Runs the event wait until a condition holds or a time passes; whether it held.
    template <typename Condition>
    bool runUntil(Condition condition, Nanos within = 2 * kSecond) {
        const Nanos end = clock.now() + within;
        while (!condition() && clock.now() < end)
            events.wait(std::min(end, clock.now() + 5 * kMillisecond));
        return condition();
    }
    void runFor(Nanos length) {
        const Nanos end = clock.now() + length;
        while (clock.now() < end) events.wait(end);
    }
    jack_transport_state_t query(jack_position_t& position) {
        return jack_transport_query(watcher, &position);
    }
};

TEST_F(JackTransport, FollowsPlayStopLocateAndTheTimebaseMastersTempo) {
    std::string error;
    ASSERT_TRUE(jack.open(false, error)) << error;
    JackSync sync(events, jack, tempo, transport, document, JackSync::Mode::Follow);
    Spawned control({"jack_transport"}, tempPath("jack_transport.log"), true);
    ASSERT_GT(control.pid, 0);
    ASSERT_TRUE(runUntil([&] { return jack.state().known; }));
    EXPECT_EQ(sync.statusText(), "JACK STOP");
    EXPECT_FALSE(sync.shownTempo()) << "no timebase master yet";

    control.say("play");
    ASSERT_TRUE(runUntil([&] { return transport.running() && !transport.startWaiting(); }));
    EXPECT_EQ(sync.statusText(), "JACK PLAY");
    runFor(300 * kMillisecond);
    EXPECT_TRUE(transport.running());

    // Three seconds in at the song's 120 BPM is six beats: the third beat of the second bar,
    // step 32 of the pattern; the steps go on from where the transport is.
    control.say("locate " + std::to_string(3 * kRate));
    jack_position_t position;
    ASSERT_TRUE(runUntil(
        [&] {
            return query(position) == JackTransportRolling && position.frame >= 3 * kRate &&
                   transport.running() && !transport.startWaiting();
        },
        4 * kSecond));
    runFor(20 * kMillisecond);
    query(position);
    const double beats = static_cast<double>(position.frame) / kRate * 120 / 60;
    const int expected = static_cast<int>(std::floor(beats * 4)) * 4 % 64;
    EXPECT_LT((transport.position().step - expected + 64) % 64, 8)
        << "Kolvane at step " << transport.position().step << ", JACK at step " << expected;

    control.say("stop");
    ASSERT_TRUE(runUntil([&] { return !transport.running(); }));
    EXPECT_EQ(sync.statusText(), "JACK STOP");

    // A timebase master's tempo is shown and heard.
    // jack_transport becomes the master at its own 120 BPM first, then takes the 150 asked for.
    control.say("master");
    control.say("tempo 150");
    ASSERT_TRUE(runUntil([&] {
        return sync.shownTempo().has_value() && std::fabs(*sync.shownTempo() - 150) < 1e-6;
    })) << "no tempo of 150 from the timebase master";
    EXPECT_NEAR(*sync.shownTempo(), 150, 1e-6);
    control.say("play");
    ASSERT_TRUE(runUntil([&] { return transport.running() && !transport.startWaiting(); }));
    EXPECT_NEAR(tempo.rate().bpm(), 150, 1e-3) << "the steps run at the master's tempo";
    control.say("release");  // no master any more: the song's tempo again
    ASSERT_TRUE(runUntil([&] {
        return !sync.shownTempo().has_value() && std::fabs(tempo.rate().bpm() - 120) < 1e-3;
    })) << "at "
        << tempo.rate().bpm() << " BPM";
    // The server re-syncs when the master leaves; once it rolls again, stop it.
    ASSERT_TRUE(
        runUntil([&] { return query(position) == JackTransportRolling && transport.running(); }));
    control.say("stop");
    ASSERT_TRUE(
        runUntil([&] { return query(position) == JackTransportStopped && !transport.running(); }));

    // Kolvane's own start rolls the transport, and its stop stops it.
    transport.playPattern();
    ASSERT_TRUE(runUntil(
        [&] { return query(position) == JackTransportRolling && !transport.startWaiting(); }));
    transport.stop();
    ASSERT_TRUE(runUntil([&] { return query(position) == JackTransportStopped; }));
    control.say("quit");
}

// The time of every step's bytes, on the program's clock.
struct StepTimes : TransportObserver {
    Clock& clock;
    std::vector<Nanos> times;
    explicit StepTimes(Clock& c) : clock(c) {}
    void stepAboutToSound(TransportState, const TransportPosition&) override {
        times.push_back(clock.now());
    }
};

TEST_F(JackTransport, FollowingKeepsTheStepsOnTheTransportsTimeWhenTheClocksPart) {
    std::string error;
    ASSERT_TRUE(jack.open(false, error)) << error;
    JackSync sync(events, jack, tempo, transport, document, JackSync::Mode::Follow);
    StepTimes steps(clock);
    transport.addObserver(&steps);
    Spawned control({"jack_transport"}, tempPath("jack_transport_drift.log"), true);
    control.say("play");
    ASSERT_TRUE(runUntil([&] { return transport.running() && !transport.startWaiting(); }));
    // The count runs 1 % slow, as if the server's clock were 1 % fast: 1.25 ms a 1/16 step.
    tempo.setRate(TempoClock::Rate::ofTempo(120 * 0.99));
    runFor(3 * kSecond);
    jack_position_t position;
    ASSERT_EQ(query(position), JackTransportRolling);
    // Each step's distance from the transport's 1/16 grid (125 ms at 120 BPM), by the frames
    // the server counts: the transport's frame at a step is that of the period it fell in.
    const Nanos jackNow = static_cast<Nanos>(jack_get_time()) * 1000;
    const Nanos offset = clock.now() - jackNow;  // the program's clock minus the server's
    Nanos worst = 0;
    for (size_t i = steps.times.size() / 2; i < steps.times.size(); ++i) {
        const double seconds =
            position.frame / double(kRate) -
            double(static_cast<Nanos>(position.usecs) * 1000 + offset - steps.times[i]) / kSecond;
        const double grid = seconds / 0.125;
        worst = std::max(worst,
                         static_cast<Nanos>(std::fabs(grid - std::round(grid)) * 0.125 * kSecond));
    }
    transport.removeObserver(&steps);
    // Without the correction the steps of the second half would be 15 to 30 ms off the grid.
    EXPECT_LT(worst, 8 * kMillisecond) << "steps drifted off the transport's time";
    control.say("quit");
}

TEST_F(JackTransport, LeadsAsTheTimebaseMasterWithBarBeatTickAndTempo) {
    std::string error;
    ASSERT_TRUE(jack.open(true, error)) << error;
    JackSync sync(events, jack, tempo, transport, document, JackSync::Mode::Lead);
    EXPECT_EQ(sync.statusText(), "JACK LEAD");
    ASSERT_TRUE(transport.setTempo(96));
    sync.tempoChanged(96);

    transport.playPattern();
    ASSERT_TRUE(runUntil([&] { return transport.running() && !transport.startWaiting(); }));
    jack_position_t position;
    ASSERT_TRUE(runUntil([&] { return query(position) == JackTransportRolling; }));
    // A second and a quarter in at 96 BPM: the third beat of the first bar.
    runFor(1250 * kMillisecond);
    ASSERT_EQ(query(position), JackTransportRolling);
    ASSERT_TRUE(position.valid & JackPositionBBT);
    EXPECT_DOUBLE_EQ(position.beats_per_minute, 96);
    EXPECT_EQ(position.beats_per_bar, 4);
    const double beats =
        (position.bar - 1) * 4 + (position.beat - 1) + position.tick / position.ticks_per_beat;
    const double frameBeats = static_cast<double>(position.frame) / kRate * 96 / 60;
    EXPECT_NEAR(beats, frameBeats, 0.05) << "bar, beat and tick follow the frames";
    const double played = transport.position().step / 16.0;  // the beat of Kolvane's step
    EXPECT_GT(beats, 1.5);
    EXPECT_NEAR(std::fmod(beats, 4), played, 0.15) << "bar, beat and tick are what plays";

    // Another client's stop stops Kolvane; Kolvane's stop stops the transport.
    Spawned control({"jack_transport"}, tempPath("jack_transport_lead.log"), true);
    control.say("stop");
    ASSERT_TRUE(runUntil([&] { return !transport.running(); }));
    transport.playPattern();
    ASSERT_TRUE(runUntil([&] { return query(position) == JackTransportRolling; }));
    transport.stop();
    ASSERT_TRUE(runUntil([&] { return query(position) == JackTransportStopped; }));
    control.say("quit");
}

TEST_F(JackTransport, LeadingGivesTheBarsOfThePatternsLengths) {
    std::string error;
    ASSERT_TRUE(jack.open(true, error)) << error;
    JackSync sync(events, jack, tempo, transport, document, JackSync::Mode::Lead);
    document.groove[0].length = 48;  // a 3/4 bar, looped: 1.5 s at 120 BPM
    transport.playPattern();
    ASSERT_TRUE(runUntil([&] { return transport.running() && !transport.startWaiting(); }));
    jack_position_t position;
    ASSERT_TRUE(runUntil([&] { return query(position) == JackTransportRolling; }));
    // 2.3 s in: beat 4.6, the second beat of the second bar of three beats.
    runFor(2300 * kMillisecond);
    ASSERT_EQ(query(position), JackTransportRolling);
    ASSERT_TRUE(position.valid & JackPositionBBT);
    EXPECT_EQ(position.beats_per_bar, 3);
    const double frameBeats = static_cast<double>(position.frame) / kRate * 120 / 60;
    const double beats =
        (position.bar - 1) * 3 + (position.beat - 1) + position.tick / position.ticks_per_beat;
    EXPECT_NEAR(beats, frameBeats, 0.05) << "bars of three beats follow the frames";
    EXPECT_NEAR(position.bar_start_tick, (position.bar - 1) * 3 * position.ticks_per_beat, 1e-6);
    EXPECT_GE(position.bar, 2);
    transport.stop();
}

}  // namespace
}  // namespace kv
