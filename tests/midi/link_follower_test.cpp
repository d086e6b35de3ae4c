#include "midi/link_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr double kNanosPerMinute = 60e9;

// A session on the manual clock: one straight beat timeline at a time, as the network one
// keeps it. Peers act through the peer* calls, which tell the listener as the event wait would.
class FakeLinkSession : public LinkSession {
  public:
    int peers() override { return peers_; }
    double tempo() override { return tempo_; }
    void setTempo(double bpm, Nanos at) override {
        // The beat stays where it is at `at`; the slope changes from there.
        originBeat_ = beatAt(at, 4);
        originTime_ = at;
        tempo_ = bpm;
    }
    double beatAt(Nanos time, double) override {
        return originBeat_ + static_cast<double>(time - originTime_) * tempo_ / kNanosPerMinute;
    }
    Nanos timeAt(double beat, double) override {
        return originTime_ + std::llround((beat - originBeat_) * kNanosPerMinute / tempo_);
    }
    bool playing() override { return playing_; }
    Nanos playingChangedAt() override { return changedAt_; }
    void start(Nanos at, double quantum) override {
        ++starts;
        playing_ = true;
        changedAt_ = at;
        // Alone, beat 0 is put at `at`; with peers, on the next time with its phase.
        const double beat = beatAt(at, quantum);
        originBeat_ -= peers_ == 0 ? beat : std::ceil(beat / quantum) * quantum;
    }
    void stop(Nanos at) override {
        ++stops;
        playing_ = false;
        changedAt_ = at;
    }
    void setChangeListener(std::function<void()> listener) override {
        listener_ = std::move(listener);
    }

    void peerCount(int peers) {
        peers_ = peers;
        tell();
    }
    void peerTempo(double bpm, Nanos at) {
        setTempo(bpm, at);
        tell();
    }
    void peerStart(Nanos at) {
        playing_ = true;
        changedAt_ = at;
        tell();
    }
    void peerStop(Nanos at) {
        playing_ = false;
        changedAt_ = at;
        tell();
    }

    int starts = 0, stops = 0;

  private:
    void tell() {
        if (listener_) listener_();
    }

    int peers_ = 0;
    double tempo_ = 120;
    double originBeat_ = 0;
    Nanos originTime_ = 0;
    bool playing_ = false;
    Nanos changedAt_ = 0;
    std::function<void()> listener_;
};

struct LinkFollowerTest : MidiFixture {
    FakeLinkSession session;
    std::optional<LinkFollower> follower;
    int shown = 0;

    LinkFollowerTest() {
        bringUp();
        document.quantization = 4;  // 1/16: a step is a quarter of a beat
        setKey(0, 36);
        for (int step = 0; step < kSteps; ++step) document.patterns[0][0][step] = 100;
    }
    void join() {
        follower.emplace(events, session, tempo, transport);
        follower->setShowListener([this] { ++shown; });
    }
    /// The first bar line from now on the session's timeline.
    double firstBar() { return std::ceil(session.beatAt(clock.now(), 4) / 4 - 1e-9) * 4; }
    /// How far each step is from its place on the session's timeline, the first at `firstBeat`.
    std::vector<Nanos> phaseErrors(double firstBeat, double beatsPerStep) {
        std::vector<Nanos> errors;
        const std::vector<Nanos> times = stepTimes();
        for (size_t k = 0; k < times.size(); ++k)
            errors.push_back(times[k] -
                             session.timeAt(firstBeat + static_cast<double>(k) * beatsPerStep, 4));
        return errors;
    }
};

TEST_F(LinkFollowerTest, CountsThePeersOnTheBottomLine) {
    join();
    EXPECT_EQ(follower->statusText(), "LINK 0");
    const int before = shown;
    session.peerCount(2);
    EXPECT_EQ(follower->statusText(), "LINK 2");
    EXPECT_EQ(shown, before + 1);
    session.peerCount(2);  // nothing new: nothing redrawn
    EXPECT_EQ(shown, before + 1);
    session.peerCount(1);
    EXPECT_EQ(follower->statusText(), "LINK 1");
}

// The session's tempo is heard; the song keeps its own, the one a save writes.
TEST_F(LinkFollowerTest, JoiningTakesTheSessionsTempoAndTheSongKeepsItsOwn) {
    ASSERT_TRUE(tempo.setTempo(document, 100));
    session.setTempo(128.4, 0);
    session.peerCount(1);
    join();
    EXPECT_DOUBLE_EQ(session.tempo(), 128.4);
    EXPECT_EQ(document.tempo, 100);
    EXPECT_NEAR(tempo.rate().bpm(), 128.4, 1e-4);
}

TEST_F(LinkFollowerTest, StartsOnTheNextBarLineAndKeepsEveryStepOnTheSessionsBeats) {
    // A tempo whose steps fall between whole nanoseconds, and a session already past a bar.
    session.setTempo(97.3, 0);
    session.peerCount(1);
    join();
    clock.advance(7 * kSecond + 123'456);
    const double phase = std::fmod(session.beatAt(clock.now(), 4), 4);
    transport.playPattern();
    EXPECT_TRUE(transport.startWaiting());
    EXPECT_EQ(session.starts, 1);
    // The session's start put beat 0 on the next bar line; the first step waits for it.
    const double bar = firstBar();
    EXPECT_NEAR(std::fmod(session.beatAt(clock.now(), 4) + 8, 4), phase, 1e-6);
    runUntil(session.timeAt(bar + 16, 4) - kMillisecond);  // four bars
    transport.stop();
    const std::vector<Nanos> errors = phaseErrors(bar, 0.25);
    ASSERT_EQ(errors.size(), 64u);
    for (size_t k = 0; k < errors.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(errors[k], 0);  // never before its beat
        EXPECT_LT(errors[k], 1000);
    }
}

TEST_F(LinkFollowerTest, AloneAStartSoundsAtOnceOnBeatZero) {
    join();
    clock.advance(3 * kSecond + 777);
    const Nanos pressed = clock.now();
    transport.playPattern();
    EXPECT_FALSE(transport.startWaiting());
    EXPECT_TRUE(session.playing());
    EXPECT_NEAR(session.beatAt(pressed, 4), 0.0, 1e-9);
    runUntil(pressed + 2 * kSecond);
    transport.stop();
    const std::vector<Nanos> times = stepTimes();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0], pressed);
}

TEST_F(LinkFollowerTest, APeersTempoShowsAtOnceAndTheNextStepsFollowTheNewBeats) {
    session.setTempo(120, 0);
    session.peerCount(1);
    join();
    clock.advance(kSecond);
    transport.playPattern();
    const double bar = firstBar();
    runUntil(session.timeAt(bar, 4) + 1'100 * kMillisecond);  // 2.2 beats in: between steps
    // Where each step belongs: before the change on the old line, after it on the new one.
    std::vector<Nanos> expected;
    const double changeBeat = session.beatAt(clock.now(), 4);
    for (int k = 0; bar + k * 0.25 < changeBeat; ++k)
        expected.push_back(session.timeAt(bar + k * 0.25, 4));
    const int before = shown;
    const int16_t songTempo = document.tempo;
    session.peerTempo(131.7, clock.now());
    for (int k = static_cast<int>(expected.size()); k < 48; ++k)
        expected.push_back(session.timeAt(bar + k * 0.25, 4));
    EXPECT_EQ(document.tempo, songTempo) << "a peer's tempo is not written into the song";
    EXPECT_DOUBLE_EQ(follower->shownTempo(), 131.7);
    EXPECT_GT(shown, before);
    EXPECT_NEAR(tempo.rate().bpm(), 131.7, 1e-4);
    runUntil(session.timeAt(bar + 12, 4) - kMillisecond);
    transport.stop();
    const std::vector<Nanos> times = stepTimes();
    ASSERT_EQ(times.size(), expected.size());
    for (size_t k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(times[k] - expected[k], 0);
        EXPECT_LT(times[k] - expected[k], 1000);
    }
}

TEST_F(LinkFollowerTest, AStartThatWaitsMovesWithTheBarLineWhenAPeersTempoChanges) {
    session.peerCount(1);
    join();
    clock.advance(kSecond + 100 * kMillisecond);  // beat 2.2 of the session
    transport.playPattern();
    ASSERT_TRUE(transport.startWaiting());
    clock.advance(200 * kMillisecond);
    session.peerTempo(90, clock.now());
    const Nanos bar = session.timeAt(0, 4);  // where the next bar line is now
    runUntil(bar + 10 * kMillisecond);
    ASSERT_FALSE(stepTimes().empty());
    EXPECT_EQ(stepTimes()[0], bar);
}

TEST_F(LinkFollowerTest, ATempoSetInKolvaneBecomesTheSessions) {
    session.peerCount(1);
    join();
    tempo.setTempoListener([this](int16_t bpm) { follower->tempoChanged(bpm); });
    ASSERT_TRUE(tempo.setTempo(document, 133));
    EXPECT_DOUBLE_EQ(session.tempo(), 133);
    EXPECT_EQ(document.tempo, 133);
}

TEST_F(LinkFollowerTest, StartsAndStopsAreSharedBothWays) {
    session.peerCount(1);
    join();
    // A peer starts: Kolvane plays from the bar line after the peer's start.
    clock.advance(kSecond + 300 * kMillisecond);
    session.start(clock.now(), 4);  // as the peer's own start maps its beats
    session.starts = 0;
    session.peerStart(clock.now());
    ASSERT_TRUE(transport.running());
    EXPECT_TRUE(transport.startWaiting());
    const Nanos bar = session.timeAt(0, 4);
    runUntil(bar + 10 * kMillisecond);
    ASSERT_FALSE(stepTimes().empty());
    EXPECT_EQ(stepTimes()[0], bar);
    EXPECT_EQ(session.starts, 0);  // it was playing already
    // A peer stops: so does Kolvane.
    session.peerStop(clock.now());
    EXPECT_FALSE(transport.running());
    EXPECT_EQ(session.stops, 0);

    // Kolvane starts and restarts: the session starts once and plays on.
    transport.playPattern();
    runUntil(clock.now() + 3 * kSecond);
    transport.playPattern();
    runUntil(clock.now() + 3 * kSecond);
    EXPECT_EQ(session.starts, 1);
    EXPECT_EQ(session.stops, 0);
    EXPECT_TRUE(session.playing());
    // Kolvane stops: the session stops.
    transport.stop();
    runUntil(clock.now() + kMillisecond);
    EXPECT_EQ(session.stops, 1);
    EXPECT_FALSE(session.playing());
}

// The session's bar is the pattern's: a start waits for the next multiple of its length in
// beats. Without shared starts and stops, Kolvane's own start and stop leave the session as it
// is, and still wait for the bar line.
TEST_F(LinkFollowerTest, TheBarIsThePatternsLengthAndStartsNeedNotBeShared) {
    struct Case {
        PatternGrid grid;
        uint8_t length;
        double beats;
    };
    session.peerCount(1);
    for (const Case& c : {Case{PatternGrid::Straight, 64, 4}, Case{PatternGrid::Straight, 32, 2},
                          Case{PatternGrid::Triplet, 48, 4}, Case{PatternGrid::Triplet, 18, 1.5}}) {
        SCOPED_TRACE(c.beats);
        document.groove[0].grid = c.grid;
        document.groove[0].length = c.length;
        follower.emplace(events, session, tempo, transport, false);
        // Half a beat past a line of every bar length here (12 beats).
        const double base = std::ceil(session.beatAt(clock.now(), 4) / 12) * 12;
        runUntil(session.timeAt(base + 0.5, 4));
        midi.clearSent();
        transport.playPattern();
        EXPECT_TRUE(transport.startWaiting());
        EXPECT_DOUBLE_EQ(follower->quantum(), c.beats);
        runUntil(session.timeAt(base + c.beats, 4) + 10 * kMillisecond);
        transport.stop();
        runUntil(clock.now() + kMillisecond);
        ASSERT_FALSE(stepTimes().empty());
        EXPECT_NEAR(static_cast<double>(stepTimes()[0]),
                    static_cast<double>(session.timeAt(base + c.beats, 4)), 1000.0);
        EXPECT_EQ(session.starts, 0);
        EXPECT_EQ(session.stops, 0);
        follower.reset();
    }
}

// A song of bars of mixed lengths (3/4, 7/8 and a triplet bar of 2.5 beats: 9 beats) keeps the
// session's phase over its whole length: it starts on a line of 9 beats and every pass of it
// begins on the next one, its bars back to back on the session's beats. A song of bars of one
// length keeps that bar's lines, as a loop does.
TEST_F(LinkFollowerTest, ASongOfMixedBarsKeepsThePhaseOverTheWholeSong) {
    struct Case {
        const char* name;
        const char* song;
        bool loop;
        double quantum;
        int stepsPerPass;  // at 1/16
    };
    document.groove[0].length = 48;
    document.groove[1].length = 56;
    document.groove[2] = PatternGroove{PatternGroove::kStraightSwing, 30, PatternGrid::Triplet};
    for (int p = 0; p < 3; ++p)
        for (int step = 0; step < kSteps; ++step) document.patterns[p][0][step] = 100;
    session.peerCount(1);
    for (const Case& c : {Case{"a live song of mixed bars", "123", true, 9, 36},
                          Case{"the original's song of mixed bars", "123", false, 9, 36},
                          Case{"a song of 3/4 bars", "111", true, 3, 36}}) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < kSongEntries; ++i)
            document.songVector[i] = c.song[std::min<size_t>(i, 3)];
        follower.emplace(events, session, tempo, transport, false);
        // Half a beat past a line of 36 beats: the next line of the song's quantum is ahead.
        const double base = std::ceil(session.beatAt(clock.now(), 4) / 36) * 36;
        runUntil(session.timeAt(base + 0.5, 4));
        midi.clearSent();
        ASSERT_TRUE(transport.playSong(c.loop));
        EXPECT_DOUBLE_EQ(follower->quantum(), c.quantum);
        const double line = base + c.quantum;
        runUntil(session.timeAt(line + 9 + 0.1, 4));
        const std::vector<Nanos> times = stepTimes();
        const size_t expected = c.loop ? static_cast<size_t>(c.stepsPerPass) + 1 : 36;
        ASSERT_GE(times.size(), expected);
        // Every step a sixteenth after the last on the session's beats, the second pass's first
        // on the line after the first pass.
        for (size_t k = 0; k < expected; ++k)
            EXPECT_NEAR(
                static_cast<double>(times[k]),
                static_cast<double>(session.timeAt(line + 0.25 * static_cast<double>(k), 4)),
                1000.0)
                << "step " << k;
        transport.stop();
        runUntil(clock.now() + kSecond);
        follower.reset();
    }
}

TEST_F(LinkFollowerTest, APeersStartLongAgoWaitsForTheNextBarLine) {
    session.peerCount(1);
    join();
    session.peerStart(0);
    // A start of Kolvane's own into a session that has played for a while.
    transport.stop();
    midi.clearSent();
    clock.advance(5 * kSecond + 100 * kMillisecond);
    transport.playPattern();
    EXPECT_TRUE(transport.startWaiting());
    const double beat = session.beatAt(clock.now(), 4);
    runUntil(clock.now() + 3 * kSecond);
    ASSERT_FALSE(stepTimes().empty());
    EXPECT_EQ(stepTimes()[0], session.timeAt(std::ceil(beat / 4) * 4, 4));
}

TEST_F(LinkFollowerTest, APeersStartHeardLateTakesItsBarLineOnlyWhileItIsJustGone) {
    struct Case {
        Nanos heardAfterTheLine;
        bool sameBar;  // else the next bar line
    };
    for (const Case& c : {Case{10 * kMillisecond, true}, Case{30 * kMillisecond, false}}) {
        SCOPED_TRACE(c.heardAfterTheLine);
        FakeLinkSession fresh;
        fresh.peerCount(1);
        midi.clearSent();
        LinkFollower own(events, fresh, tempo, transport);
        // The peer starts 5 ms before a bar line (beat 4 at 120 BPM: 2 s); it is heard later.
        const Nanos line = clock.now() - clock.now() % (2 * kSecond) + 4 * kSecond;
        clock.setNow(line + c.heardAfterTheLine);
        fresh.peerStart(line - 5 * kMillisecond);
        ASSERT_TRUE(transport.running());
        const double firstBeat = c.sameBar ? fresh.beatAt(line, 4) : fresh.beatAt(line, 4) + 4;
        runUntil(fresh.timeAt(firstBeat + 4, 4) - kMillisecond);
        transport.stop();
        const std::vector<Nanos> times = stepTimes();
        ASSERT_EQ(times.size(), 16u);  // one bar
        // The first step sounds at once when late, the second is on the session's grid again.
        EXPECT_EQ(times[0], c.sameBar ? line + c.heardAfterTheLine : fresh.timeAt(firstBeat, 4));
        for (size_t k = 1; k < times.size(); ++k) {
            SCOPED_TRACE(k);
            const Nanos error = times[k] - fresh.timeAt(firstBeat + 0.25 * k, 4);
            EXPECT_GE(error, 0);
            EXPECT_LT(error, 1000);
        }
        runUntil(clock.now() + kMillisecond);  // the stop reaches the session
    }
}

TEST_F(LinkFollowerTest, ARecordingCountsInFromTheBarLineAndRecordsFromTheNextOne) {
    session.setTempo(104.5, 0);
    session.peerCount(1);
    join();
    clock.advance(2 * kSecond);
    transport.record();
    const double bar = firstBar();
    runUntil(session.timeAt(bar + 8, 4) - kMillisecond);
    transport.stop();
    const std::vector<Nanos> errors = phaseErrors(bar + 4, 0.25);
    ASSERT_EQ(errors.size(), 16u);
    for (Nanos error : errors) {
        EXPECT_GE(error, 0);
        EXPECT_LT(error, 1000);
    }
}

// A peer's tempo jumps while a step waits, and some wake-ups come late: the waiting step is
// placed at the new tempo, a late one sounds late, and every later one is on its session beat.
TEST_F(LinkFollowerTest, StepsKeepTheSessionsPhaseThroughTempoJumpsAndLateWakeUps) {
    join();
    session.peerCount(1);
    const double first = firstBar();
    transport.playPattern();
    runUntil(session.timeAt(first + 1.1, 4));
    size_t checked = 0;
    int jump = 0;
    // Twenty jumps, large ones among them (20 to 400, 400 to 100, 60 to 240 and back).
    for (double bpm : {20.0,  400.0, 100.0, 240.0, 60.0,  333.0, 20.0, 999.0, 45.0, 180.0,
                       400.0, 20.0,  300.0, 77.0,  150.0, 400.0, 25.0, 222.0, 60.0, 240.0}) {
        SCOPED_TRACE(bpm);
        session.peerTempo(bpm, clock.now());  // part-way into a step
        const bool late = jump++ % 2 == 1;
        const size_t lateStep = stepTimes().size();
        // Late by a tick and a half: past the tick after the step's.
        const auto lateBy = static_cast<Nanos>(1.5 * 60.0 * kSecond / bpm / 32);
        if (late) clock.setNow(*transport.wakeTime() + lateBy);
        runUntil(clock.now() + static_cast<Nanos>(3 * 60.0 * kSecond / bpm));  // three beats
        const std::vector<Nanos> times = stepTimes();
        ASSERT_GT(times.size(), lateStep + 4);
        for (size_t k = checked; k < times.size(); ++k) {
            if (k < lateStep) continue;  // placed on the line before this jump
            const double beat = first + static_cast<double>(k) / 4;
            const double off = (session.beatAt(times[k], 4) - beat) * 60.0 * kSecond / bpm;
            if (late && k == lateStep) {
                EXPECT_NEAR(off, static_cast<double>(lateBy), 1000) << "the late step, " << k;
            } else {
                EXPECT_NEAR(off, 0, 1000) << "step " << k;
            }
        }
        checked = times.size();
    }
}

}  // namespace
}  // namespace kv
