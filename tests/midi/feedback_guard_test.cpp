/*
 * Checks the guard that keeps the program's own MIDI output, when it comes back on the input, from
 * being taken for playing. The table test drives the guard alone: bytes are framed into messages
 * separately for each direction, sent ones are noted, received ones are offered, and what reaches
 * the sink is compared. The fixture test then runs the interface over a looping device, where an
 * undetected copy would be echoed again.
 */
#include "midi/feedback_guard.h"

#include <gtest/gtest.h>

#include "host/devices/midi_message_framer.h"
#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr Nanos ms = kMillisecond;

// Entries are fed in list order, with `at` only passed along as the time, so a case lists them
// chronologically.
struct Traffic {
    Nanos at;
    bool sent;  // by the program; else received
    Bytes bytes;
};

// The bytes that pass, each way's traffic framed into messages as the interface and the device
// frame them.
Bytes passedThrough(const std::vector<Traffic>& traffic) {
    FeedbackGuard guard;
    Bytes passed;
    // Collects `wire()` so that restored status bytes show: with 99 24 7F dropped, the following
    // 26 50 must come out as 99 26 50.
    guard.setSink([&](const MidiMessage& m) {
        passed.insert(passed.end(), m.wire().begin(), m.wire().end());
    });
    // Running status belongs to one direction; a shared framer would let a sent status complete a
    // received message.
    MidiMessageFramer sent, received;
    for (const Traffic& t : traffic) {
        for (uint8_t b : t.bytes) {
            MidiMessageFramer& framer = t.sent ? sent : received;
            if (framer.feed(b) == MidiMessageFramer::Result::Pending) continue;
            t.sent ? guard.noteSent(framer.message(), t.at) : guard.receive(framer.message(), t.at);
        }
    }
    return passed;
}

TEST(FeedbackGuardTest, DropsTheProgramsOwnOutputComingBackAndPassesEverythingElse) {
    // The last two bytes, 22 00, run on status 99: a note-on with velocity 0, which may return as
    // 89 22 00.
    const Bytes step = {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x22, 0x00};
    struct Case {
        const char* what;
        std::vector<Traffic> traffic;
        Bytes passed;
    } cases[] = {
        {"a step coming back as it was sent", {{0, true, step}, {1 * ms, false, step}}, {}},
        {"a step coming back with every status spelled out and note-off for velocity 0",
         {{0, true, step}, {1 * ms, false, {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x89, 0x22, 0x00}}},
         {}},
        {"a player's note while a step is on its way to a cable that does not loop",
         {{0, true, step}, {5 * ms, false, {0x99, 0x24, 0x7F}}},
         {0x99, 0x24, 0x7F}},
        {"a player's note between the returning messages",
         {{0, true, {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F}},
          {1 * ms, false, {0xB9, 0x7B, 0x00, 0x99, 0x26, 0x50, 0x99, 0x24, 0x7F}}},
         {0x99, 0x26, 0x50}},
        {"each message sent takes back one copy only",
         {{0, true, {0x99, 0x24, 0x7F}}, {1 * ms, false, {0x99, 0x24, 0x7F, 0x99, 0x24, 0x7F}}},
         {0x99, 0x24, 0x7F}},
        {"what comes after the window is input",
         {{0, true, {0x90, 0x24, 0x40}},
          {FeedbackGuard::kWindow + 1 * ms, false, {0x90, 0x24, 0x40}}},
         {0x90, 0x24, 0x40}},
        {"a message after a dropped one gets its status back",
         {{0, true, {0x99, 0x24, 0x7F}}, {1 * ms, false, {0x99, 0x24, 0x7F, 0x26, 0x50}}},
         {0x99, 0x26, 0x50}},
        {"running status the receiver knows stays running",
         {{0, false, {0x99, 0x24, 0x7F, 0x26, 0x50}}},
         {0x99, 0x24, 0x7F, 0x26, 0x50}},
        {"real-time bytes", {{0, true, {0xF8}}, {1 * ms, false, {0xF8, 0xFE}}}, {0xFE}},
        {"system exclusive messages",
         {{0, true, {0xF0, 0x7E, 0x01, 0xF7}},
          {1 * ms, false, {0xF0, 0x7E, 0x01, 0xF7, 0xF0, 0x7E, 0x02, 0xF7}}},
         {0xF0, 0x7E, 0x02, 0xF7}},
    };
    for (const Case& c : cases) EXPECT_EQ(passedThrough(c.traffic), c.passed) << c.what;
}

// The interface's thru and the audition on a cable that returns every byte, as a through port.
using LoopedInterface = MidiFixture;

// Covers both origins of output: messages the program starts itself, and input that thru sends on.
TEST_F(LoopedInterface, AnAuditionIsItsSixBytesAndAPlayersNoteIsEchoedOnce) {
    bringUp();
    midi.loopBack(1 * ms);
    setKey(3, 38);
    document.loudness = 90;
    audition(document, 3, mpu);
    // A second leaves room for many 1 ms round trips, so a circulating copy would show up as extra
    // bytes.
    Nanos end = clock.now() + kSecond;
    while (clock.now() < end) events.wait(end);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 38, 90, 0x99, 38, 0}));

    midi.clearSent();
    midi.inject({0x99, 0x24, 0x64, 0xFE}, clock.now() + 10 * ms);
    end = clock.now() + kSecond;
    while (clock.now() < end) events.wait(end);
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x24, 0x64, 0xFE}));
    // Counts over the whole test, since `clearSent` empties only the device's record: two audition
    // messages, then the echoed note and the echoed FE.
    EXPECT_EQ(mpu.feedbackGuard().dropped(), 4u);
}

}  // namespace
}  // namespace kv
