#include "midi/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/playback_view.h"
#include "midi/clock_follower.h"
#include "midi/midi_fixture.h"
#include "ui/message_box.h"
#include "ui/prompt_window.h"

namespace kv {
namespace {

// What an observer heard, in order: a letter for the callback and the position.
struct Heard {
    char what;  // 'S' started, 's' a step, 'x' stopped
    TransportState state;
    TransportPosition position;
    Nanos time;
    StopReason reason = StopReason::Requested;
};

struct ListeningObserver : TransportObserver {
    Clock& clock;
    std::vector<Heard> heard;
    explicit ListeningObserver(Clock& c) : clock(c) {}
    void transportStarted(TransportState state, const TransportPosition& p) override {
        heard.push_back({'S', state, p, clock.now()});
    }
    void stepStarted(TransportState state, const TransportPosition& p) override {
        heard.push_back({'s', state, p, clock.now()});
    }
    void transportStopped(StopReason why, TransportState state,
                          const TransportPosition& p) override {
        heard.push_back({'x', state, p, clock.now(), why});
    }
};

// The transport on its own: no screen, 120 BPM, steps of 1/16 (8 ticks, 125 ms).
struct TransportTest : MidiFixture {
    ListeningObserver observer{clock};
    TransportTest() {
        bringUp();
        document.quantization = 4;
        setKey(0, 36);
        for (int step = 0; step < kSteps; step += 16) document.patterns[0][0][step] = 100;
        transport.addObserver(&observer);
    }
    /// Lets the event wait run until a time.
};

constexpr Nanos kStep = 125 * kMillisecond;

TEST_F(TransportTest, ALoopReportsEveryStepOnTimeUntilItIsStopped) {
    const Nanos start = clock.now();
    transport.playPattern();
    EXPECT_EQ(transport.state(), TransportState::PlayingPattern);
    runUntil(start + 20 * kStep + kStep / 2);
    transport.stop();
    runUntil(start + 30 * kStep);  // nothing more is sent once stopped

    const std::vector<Nanos> times = stepTimes();
    ASSERT_EQ(times.size(), 21u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], start + kStep * Nanos(i)) << i;
    ASSERT_EQ(observer.heard.size(), 22u);
    EXPECT_EQ(observer.heard.front().what, 'S');
    for (size_t i = 1; i <= 20; ++i) {
        EXPECT_EQ(observer.heard[i].what, 's');
        EXPECT_EQ(observer.heard[i].position.step, static_cast<int>(i * 4 % kSteps)) << i;
        EXPECT_EQ(observer.heard[i].time, start + kStep * Nanos(i));
    }
    EXPECT_EQ(observer.heard.back().what, 'x');
    EXPECT_EQ(observer.heard.back().reason, StopReason::Requested);
    EXPECT_FALSE(transport.running());
    EXPECT_FALSE(transport.wakeTime());
}

// A device that takes steps ahead gets each step (after the first, which starts at once) that
// far before its moment, stamped with it; the observers hear of it at its moment all the same.
// A cable (none ahead) gets each at its moment, as always. A stop drops what was sent ahead and
// is due after it, and that step is never shown.
TEST_F(TransportTest, StepsLeaveAsFarAheadAsTheDeviceTakesThemAndShowAtTheirMoment) {
    for (const Nanos ahead : {Nanos{0}, 3 * kMillisecond}) {
        SCOPED_TRACE("ahead " + std::to_string(ahead));
        midi.setSendsAhead(ahead);
        midi.clearSent();
        observer.heard.clear();
        const Nanos start = clock.now();
        transport.playPattern();
        const Nanos stopAt = start + 5 * kStep - kMillisecond;
        runUntil(stopAt);
        transport.stop();
        runUntil(start + 8 * kStep);

        const int sentSteps = ahead > 0 ? 6 : 5;
        std::vector<Nanos> sentAt, dueAt;
        for (const auto& sent : midi.sent())
            if (sent.byte == 0xB9) {
                sentAt.push_back(sent.time);
                dueAt.push_back(sent.due.value_or(-1));
            }
        ASSERT_EQ(sentAt.size(), static_cast<size_t>(sentSteps));
        for (int i = 0; i < sentSteps; ++i) {
            EXPECT_EQ(dueAt[i], start + i * kStep) << i;
            EXPECT_EQ(sentAt[i], start + i * kStep - (i > 0 ? ahead : 0)) << i;
        }
        std::vector<Nanos> shown;
        for (const Heard& h : observer.heard)
            if (h.what == 's') shown.push_back(h.time);
        ASSERT_EQ(shown.size(), 4u);
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], start + Nanos(i + 1) * kStep);
        EXPECT_EQ(observer.heard.back().what, 'x');
        EXPECT_EQ(midi.drops(), ahead > 0 ? std::vector<Nanos>{stopAt} : std::vector<Nanos>{});
    }
}

TEST_F(TransportTest, ASongPlaysItsEntriesInTurnAndStopsAtItsEnd) {
    document.songVector[0] = '2';
    document.songVector[1] = '1';
    document.songVector[2] = '0';
    setKey(1, 38);
    document.patterns[1][1][8] = 90;
    const Nanos start = clock.now();
    ASSERT_TRUE(transport.playSong());
    runUntil(start + 40 * kStep);

    ASSERT_FALSE(transport.running());
    EXPECT_EQ(stepTimes().size(), 32u);  // two bars, then nothing
    std::vector<int> entries, patterns;
    for (const Heard& h : observer.heard)
        if (h.what == 's' && h.position.step == 0) {
            entries.push_back(h.position.entry);
            patterns.push_back(h.position.pattern);
        }
    EXPECT_EQ(entries, (std::vector<int>{1, kSongEntries}));
    EXPECT_EQ(patterns, (std::vector<int>{0, 0}));
    EXPECT_EQ(observer.heard.back().what, 'x');
    EXPECT_EQ(observer.heard.back().reason, StopReason::SongEnded);
    EXPECT_EQ(observer.heard.back().time, start + 32 * kStep);

    document.songVector[0] = '0';
    EXPECT_FALSE(transport.playSong());
    EXPECT_FALSE(transport.running());
}

TEST_F(TransportTest, AClosedGateStopsAtTheNextStepWithoutSendingIt) {
    bool open = true;
    transport.setGate([&open] { return open; });
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + 2 * kStep + kStep / 2);
    open = false;
    runUntil(start + 10 * kStep);
    EXPECT_EQ(stepTimes().size(), 3u);
    ASSERT_GE(observer.heard.size(), 2u);
    const Heard& last = observer.heard.back();
    EXPECT_EQ(last.what, 'x');
    EXPECT_EQ(last.time, start + 3 * kStep);
    EXPECT_EQ(last.position.step, 12);  // where it would have gone on
}

TEST_F(TransportTest, RecordingCountsInThenStoresNoteOnsAtTheSoundingStep) {
    const Nanos start = clock.now();
    const Nanos countIn = 4 * 500 * kMillisecond;                          // four beats of 32 ticks
    midi.inject({0x99, 36, 77}, start + countIn + 3 * kStep + kStep / 2);  // during step 12
    transport.record();
    EXPECT_EQ(transport.state(), TransportState::CountIn);
    runUntil(start + countIn - 1);
    EXPECT_EQ(transport.state(), TransportState::CountIn);
    runUntil(start + countIn + 8 * kStep);
    EXPECT_EQ(transport.state(), TransportState::Recording);
    transport.stop();

    EXPECT_EQ(document.patterns[0][0][12], 77);
    ASSERT_GE(observer.heard.size(), 3u);
    EXPECT_EQ(observer.heard[0].state, TransportState::CountIn);
    EXPECT_EQ(observer.heard[1].what, 'S');
    EXPECT_EQ(observer.heard[1].state, TransportState::Recording);
    EXPECT_EQ(observer.heard[1].time, start + countIn);
    // Four clicks a beat apart, then the steps from the end of the count-in.
    std::vector<Nanos> clicks;
    for (const auto& sent : midi.sent())
        if (sent.byte == 0x89) clicks.push_back(sent.time - start);
    EXPECT_EQ(clicks, (std::vector<Nanos>{0, countIn / 4, countIn / 2, 3 * countIn / 4}));
    EXPECT_EQ(stepTimes().front(), start + countIn);
}

// Every dialog waits on the same event wait, so a transport that runs goes on under it.
TEST_F(TransportTest, KeepsPlayingWhileADialogWaitsForItsKeys) {
    PromptWindow prompt;
    ASSERT_TRUE(prompt.allocateAnswerBuffer());
    const Nanos start = clock.now();
    transport.playPattern();
    terminal.typeText("96\r", 10 * kStep);
    EXPECT_EQ(prompt.askTempo(console), 96);
    EXPECT_EQ(stepTimes().size(), 11u);
    terminal.type(keyForChar(' '), 5 * kStep);
    showMessage(console, Message::NoSong);
    EXPECT_EQ(stepTimes().size(), 16u);
    EXPECT_TRUE(transport.running());
    const std::vector<Nanos> times = stepTimes();
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], start + kStep * Nanos(i)) << i;
}

// A clock follower heard of once the run has begun is serviced after the transport in the wait's
// pass. A MIDI Stop that comes as step 3 is due stops the run there: that step has left by then,
// and nothing leaves after the stop. (When the run's gate serviced the wait to look for a key,
// the follower stopped the transport inside its step, which then went out on a stopped transport,
// the interface put back into UART mode.)
TEST_F(TransportTest, AFollowersStopLetsNoStepOutAfterIt) {
    struct FollowerAtTheStart : TransportObserver {
        TransportTest& test;
        std::optional<ClockFollower> follower;
        size_t bytesAtStop = 0;
        explicit FollowerAtTheStart(TransportTest& t) : test(t) {}
        void transportStarted(TransportState, const TransportPosition&) override {
            if (!follower)
                follower.emplace(test.events, test.mpu, test.tempo, test.transport, test.document);
        }
        void transportStopped(StopReason, TransportState, const TransportPosition&) override {
            bytesAtStop = test.midi.sent().size();
        }
    } watcher(*this);
    transport.addObserver(&watcher);
    const Nanos start = clock.now();
    midi.inject({0xFC}, start + 3 * kStep);
    terminal.type(makeKey(scan::Escape, 27), 3600 * kSecond);  // a key yet to come

    ASSERT_TRUE(playUntilKey(console, transport, false));
    transport.removeObserver(&watcher);

    ASSERT_TRUE(watcher.follower.has_value());
    EXPECT_EQ(stepTimes(),
              (std::vector<Nanos>{start, start + kStep, start + 2 * kStep, start + 3 * kStep}));
    EXPECT_EQ(midi.sent().size(), watcher.bytesAtStop) << "bytes left after the stop";
    EXPECT_FALSE(mpu.uartMode());
    EXPECT_EQ(terminal.keysLeft(), 1u) << "the run ended by the follower, not by a key";
}

}  // namespace
}  // namespace kv
