// Following the JACK transport on the manual clock, with a transport of the test's own in place of
// a server: where a located transport puts Kolvane in bars of their own lengths.
#include "midi/jack_sync.h"

#include <gtest/gtest.h>

#include <vector>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr uint32_t kRate = 48'000;

// A JACK transport that stands where the test puts it and tells the sync when told to.
class HeldJackTransport : public JackTransportClient {
  public:
    State held;
    bool open(bool, std::string&) override { return true; }
    void close() override {}
    bool gone() const override { return false; }
    State state() const override { return held; }
    void start() override { held.rolling = true; }
    void stop() override { held.rolling = false; }
    void locate(uint64_t frame) override { held.frame = frame; }
    void publish(const Timeline&) override {}
    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override { return std::nullopt; }
    void service(Nanos, bool, bool) override {}
    /// Rolls from a frame now, as a period that saw a locate would show it.
    void rollFrom(uint64_t frame, Nanos now) {
        held.known = true;
        held.rolling = true;
        held.frame = frame;
        held.at = now;
        held.rate = kRate;
        ++held.changes;
        ++held.jumps;
        changed();
    }
};

struct JackSyncTest : MidiFixture {
    HeldJackTransport jack;
    JackSyncTest() {
        bringUp();
        setKey(0, 36);
        makeSongOfMixedBars();
        document.quantization = 4;
    }
};

// At 120 BPM a beat is half a second and 24,000 frames. The located place counts the beats
// through the bars as long as they are; the step just passed sounds late up to 25 ms, else the
// next one at its time.
TEST_F(JackSyncTest, ALocateFallsInBarsOfTheirOwnLengths) {
    struct Case {
        const char* name;
        Play play;
        int pattern;  // the loop's
        double beats;
        bool plays;
        int entry, step;
        double firstAfter;  // beats from the locate to the first step
    };
    for (const Case& c : {
             Case{"the triplet bar's start", Play::LiveSong, 0, 6.5, true, 2, 0, 0},
             Case{"between two steps of the triplet bar", Play::LiveSong, 0, 7.1, true, 2, 9, 0.15},
             Case{"a step just passed, sounded late", Play::LiveSong, 0, 7.03, true, 2, 6, 0},
             Case{"round the live song again", Play::LiveSong, 0, 9 + 3.25, true, 1, 4, 0},
             Case{"past the original's song", Play::OriginalsSong, 0, 9.5, false, 0, 0, 0},
             Case{"a loop of 7/8", Play::Loop, 1, 5, true, 0, 24, 0},
         }) {
        SCOPED_TRACE(c.name);
        document.currentPattern = static_cast<int16_t>(c.pattern);
        JackSync sync(events, jack, tempo, transport, document, JackSync::Mode::Follow);
        sync.setStarter(starterFor(c.play));
        midi.clearSent();
        const Nanos now = clock.now();
        jack.rollFrom(static_cast<uint64_t>(c.beats * kRate / 2), now);
        const Nanos first = now + static_cast<Nanos>(c.firstAfter * kSecond / 2);
        runUntil(first + kMillisecond);
        if (!c.plays) {
            EXPECT_FALSE(transport.running());
            EXPECT_TRUE(stepTimes().empty());
        } else {
            ASSERT_EQ(stepTimes().size(), 1u);
            EXPECT_NEAR(static_cast<double>(stepTimes()[0]), static_cast<double>(first), 1000.0);
            EXPECT_EQ(transport.position().entry, c.entry);
            EXPECT_EQ(transport.position().step, c.step);
        }
        jack.held.rolling = false;
        transport.stop();
        runUntil(clock.now() + kSecond);
    }
}

}  // namespace
}  // namespace kv
