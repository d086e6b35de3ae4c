// The Standard MIDI File reader: what it takes from well-formed files of both formats, and what
// it says about damaged, truncated and unsupported ones.
#include "files/midi_file_reader.h"

#include <gtest/gtest.h>

#include "files/midi_bytes.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace smf = testing::smf;
using smf::Bytes;
using smf::Events;

// Parses from memory, so the damaged cases need no file on disk; readMidiFile has its own test at
// the end.
MidiReadResult parse(const Bytes& bytes) {
    return parseMidiFile(bytes.data(), bytes.size());
}

// (tick, channel, key, velocity) of every note read.
std::vector<std::array<unsigned, 4>> notesOf(const MidiFileContents& contents) {
    // Plain arrays compare with ==, so one EXPECT_EQ checks the values, the number of notes and
    // their order at once.
    std::vector<std::array<unsigned, 4>> notes;
    for (const MidiNote& n : contents.notes)
        notes.push_back({static_cast<unsigned>(n.tick), n.channel, n.key, n.velocity});
    return notes;
}

TEST(MidiFileReader, FormatZeroWithRunningStatusAndVelocityZeroNoteOffs) {
    Events events;
    events.tempo(0, 461538)
        .meter(0, 7, 3)
        .at(0, {0x99, 36, 100})  // note-on, channel 10
        .at(0, {38, 90})         // running status
        .at(24, {36, 0})         // velocity 0: a note-off, no note
        .at(0, {0x89, 38, 64})   // a real note-off
        .at(72, {0xC9, 5})       // program changes: one data byte each
        .at(0, {6})
        .at(0, {0x99, 42, 127})
        .end()
        .at(0, {0x99, 44, 127});  // behind the end of track: not read
    MidiReadResult r = parse(smf::file(0, 96, {smf::track(events)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.contents.format, 0);
    EXPECT_EQ(r.contents.tracks, 1);
    EXPECT_EQ(r.contents.ticksPerQuarter, 96);
    // The deltas 24 and 72 add up to put key 42 at tick 96, though note-offs and program changes
    // lie between. Channels count from 1: the low half of 0x99 is 9, which reads as channel 10.
    // The velocity 0 event at tick 24 must leave no entry.
    EXPECT_EQ(notesOf(r.contents), (std::vector<std::array<unsigned, 4>>{
                                       {0, 10, 36, 100}, {0, 10, 38, 90}, {96, 10, 42, 127}}));
    ASSERT_EQ(r.contents.tempos.size(), 1u);
    EXPECT_EQ(r.contents.tempos[0].microsPerQuarter, 461538u);
    ASSERT_EQ(r.contents.meters.size(), 1u);
    // The file stores the denominator as a power of two, so the 3 passed to meter() comes back as
    // 2^3 = 8.
    EXPECT_EQ(r.contents.meters[0].numerator, 7);
    EXPECT_EQ(r.contents.meters[0].denominator, 8);
}

TEST(MidiFileReader, FormatOneTracksMergeInTimeAndSkipWhatHoldsNoNotes) {
    Events conductor;
    conductor
        .at(0, {0xFF, 0x03, 0x04, 'D', 'r', 'u', 'm'})  // track name
        .tempo(0, 500000)
        .tempo(960, 400000)
        .end();
    Events drums;
    // Deltas count within their own track: the drum notes fall on ticks 0, 480 and 960, and the
    // other track's on 480 and 1440. Both tracks therefore have a note at 480, which tests the
    // order of the merge.
    drums
        .at(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7})  // system exclusive, skipped
        .at(0, {0x99, 36, 100})
        .at(480, {0xF7, 0x01, 0x00})  // an escape, skipped
        .at(0, {38, 80})              // running status survives the system exclusive
        .at(480, {0xB9, 7, 100})      // a controller, no note
        .at(0, {0x99, 42, 70})
        .end(10);
    Events other;
    other.at(480, {0x92, 60, 50}).at(960, {0x92, 61, 51}).end();
    // smf::file counts each chunk it is given as a track, so it writes 4 here. Bytes 10 and 11
    // hold the track count, high byte first, and changing the low one to 3 makes the header agree
    // with the three MTrk chunks.
    Bytes file = smf::file(1, 480,
                           {smf::track(conductor), smf::chunk("XFIH", {1, 2, 3}), smf::track(drums),
                            smf::track(other)});
    // The header names three tracks; the unknown chunk does not count.
    file[11] = 3;
    MidiReadResult r = parse(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.contents.tracks, 3);
    EXPECT_EQ(r.contents.skippedChunks, 1);
    // At tick 480 the drum track's note comes before the other track's, as the tracks lie.
    EXPECT_EQ(notesOf(r.contents), (std::vector<std::array<unsigned, 4>>{{0, 10, 36, 100},
                                                                         {480, 10, 38, 80},
                                                                         {480, 3, 60, 50},
                                                                         {960, 10, 42, 70},
                                                                         {1440, 3, 61, 51}}));
    ASSERT_EQ(r.contents.tempos.size(), 2u);
    EXPECT_EQ(r.contents.tempos[1].tick, 960u);
}

// Each case pairs a file with a part of the message it should give. The messages carry positions
// and sizes, so a case also checks that the reader found the right spot, not just that it refused
// the file.
TEST(MidiFileReader, SaysWhatIsWrongWithFilesItCannotRead) {
    const Bytes note = smf::track(Events().at(0, {0x99, 36, 100}).end());
    // The body given here begins at byte 22, after 14 bytes of file header and 8 of chunk header.
    // In the case "data first" the delta time is byte 22, so the stray 0x24 is reported at byte
    // 23, counted from 0.
    auto withTrack = [](const Bytes& body) { return smf::file(0, 96, {smf::chunk("MTrk", body)}); };
    Bytes shortTrack = smf::file(0, 96, {note});
    // The track body is 8 bytes: a delta and three bytes for the note, then four for the end of
    // track. Without the last 3 the chunk still promises 8 but holds 5.
    shortTrack.resize(shortTrack.size() - 3);
    Bytes missingTrack = smf::file(1, 96, {note});
    // Raises the header's track count to 2 while a single track follows.
    missingTrack[11] = 2;
    // In the SMPTE case the division 0xE728 has its top bit set, so it is not a number of ticks
    // per quarter note: the high byte 0xE7 is -25 in two's complement, for 25 frames a second, and
    // the low byte 0x28 is 40 parts of a frame.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "not a Standard MIDI File"},
        {"a RIFF wrapper",
         {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D'},
         "not a Standard MIDI File"},
        {"header cut", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0},
         "truncated: the file ends after 10 bytes"},
        {"header length 2", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0},
         "damaged: the header is 2 bytes long"},
        {"SMPTE", smf::file(0, 0xE728, {note}), "SMPTE frames (25 frames of 40 parts a second)"},
        {"format 2", smf::file(2, 96, {note}), "format 2"},
        {"format 7", smf::file(7, 96, {note}), "format 7, which does not exist"},
        {"division 0", smf::file(0, 0, {note}), "0 ticks per quarter note"},
        {"track cut", shortTrack, "truncated: track 1 should hold 8 bytes, the file ends after 5"},
        {"track missing", missingTrack, "the header names 2 tracks, the file holds 1"},
        {"data first", withTrack({0x00, 36, 100}),
         "track 1, byte 23: the data byte 0x24 comes before any status"},
        {"long number", withTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x99, 36, 1}),
         "longer than four bytes"},
        {"realtime byte", withTrack({0x00, 0xF8}), "the status byte 0xF8 has no place"},
        {"status as data", withTrack({0x00, 0x99, 36, 0x90}),
         "0x90 stands where a data byte of 0x99"},
        {"note cut", withTrack({0x00, 0x99, 36}), "a message runs past the end of its track"},
        {"meta cut", withTrack({0x00, 0xFF, 0x01, 0x05, 'a'}), "a meta event runs past"},
        {"sysex cut", withTrack({0x00, 0xF0, 0x05, 1}), "system exclusive message runs past"},
        {"delta alone", withTrack({0x00, 0x99, 36, 100, 0x10}), "ends after a delta time"},
    };
    for (const Case& c : cases) {
        MidiReadResult r = parse(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        // Searches for a part of the message, so its wording around that part may change without
        // breaking the case.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.what << ": " << r.error;
    }
}

TEST(MidiFileReader, ReadsFromDiskUpToItsSizeLimit) {
    TemporaryFolder folder;
    testing::writeBytes("groove.mid",
                        smf::file(0, 96, {smf::track(Events().at(0, {0x99, 36, 9}).end())}));
    MidiReadResult r = readMidiFile("groove.mid");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.contents.notes.size(), 1u);

    // A well-formed file of notes beyond the limit is refused before it is parsed.
    Bytes body;
    while (body.size() <= kMaxMidiFileSize) smf::put(body, {0x00, 0x99, 36, 100});
    // The loop adds four bytes at a time until the body alone is past the limit, so the file is
    // too large whatever its headers add.
    testing::writeBytes("huge.mid", smf::file(0, 96, {smf::chunk("MTrk", body)}));
    EXPECT_NE(readMidiFile("huge.mid").error.find("larger than 4 MB"), std::string::npos);
    EXPECT_EQ(readMidiFile("missing.mid").error, "no such file");
    // A folder's name exists but cannot be read as a file, so it needs a message other than the
    // one for a missing name.
    mkdir("folder.mid", 0755);
    EXPECT_EQ(readMidiFile("folder.mid").error, "it is a folder");
}

}  // namespace
}  // namespace kv
