/*
 * Saves songs with and without groove settings and checks the block that follows the fixed pattern
 * file fields, then loads damaged copies of it. The block holds a tag, a version, its length,
 * three bytes for each pattern, one for each row and a checksum. The fixed fields must load
 * whatever state the block is in, while the groove is taken whole or not at all. readPatternFile
 * reports which happened through its GrooveRead argument.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// A song that uses every kind of groove setting, beside the fixed fields of busyDocument.
SongDocument grooveSong() {
    SongDocument song = testing::busyDocument();
    // The values are swing, length and grid. Together they include a swing of 75 and a length of
    // 1, both of which must load, beside the values 80 and 0 refused further down.
    song.groove[0] = {66, 64, PatternGrid::Straight};
    song.groove[2] = {50, 48, PatternGrid::Straight};
    song.groove[5] = {75, 40, PatternGrid::Triplet};
    song.groove[7] = {50, 1, PatternGrid::Triplet};
    song.rowSound[3].muted = true;
    song.rowSound[9].soloed = true;
    // Row 24 is both muted and soloed, so its two bits must be stored together.
    song.rowSound[24] = {true, true};
    return song;
}

void expectSameGroove(const SongDocument& a, const SongDocument& b) {
    for (int p = 0; p < kPatterns; ++p) {
        EXPECT_EQ(a.groove[p].swing, b.groove[p].swing) << "pattern " << p;
        EXPECT_EQ(a.groove[p].length, b.groove[p].length) << "pattern " << p;
        EXPECT_EQ(a.groove[p].grid, b.groove[p].grid) << "pattern " << p;
    }
    for (int r = 0; r < kRows; ++r) {
        EXPECT_EQ(a.rowSound[r].muted, b.rowSound[r].muted) << "row " << r;
        EXPECT_EQ(a.rowSound[r].soloed, b.rowSound[r].soloed) << "row " << r;
    }
}

// Compares memory with the file at fixed offsets: tempo at 0, names at 2, patterns at 162,
// instruments at 12962 and the song vector at 13274. The tempo comparison counts on a machine that
// stores the low byte first, as the file does.
void expectFixedFields(const SongDocument& loaded, const Bytes& file) {
    EXPECT_EQ(0, std::memcmp(&loaded.tempo, &file[0], 2));
    EXPECT_EQ(0, std::memcmp(loaded.patternNames, &file[2], sizeof loaded.patternNames));
    EXPECT_EQ(0, std::memcmp(loaded.patterns, &file[162], sizeof loaded.patterns));
    EXPECT_EQ(0, std::memcmp(loaded.instruments, &file[12962], sizeof loaded.instruments));
    EXPECT_EQ(0, std::memcmp(loaded.songVector, &file[13274], sizeof loaded.songVector));
}

TEST(GrooveBlock, TheChecksumIsTheCommonCrc32) {
    const char* check = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. A length of 0 must
    // not touch the pointer, which is null in the next call.
    EXPECT_EQ(crc32Of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(crc32Of(nullptr, 0), 0u);
}

TEST(GrooveBlock, ASongWithGrooveIsTheOriginalsBytesAndTheBlockAndLoadsBackWhole) {
    TemporaryFolder folder;
    const SongDocument saved = grooveSong();
    SongDocument plainOnly = saved;
    // Clearing the groove alone gives a reference file for the same song, so the fixed part can be
    // compared byte for byte.
    plainOnly.clearGroove();
    ASSERT_EQ(writePatternFile(saved, "groove.kvp"), FileOutcome::Written);
    ASSERT_EQ(writePatternFile(plainOnly, "plain.kvp"), FileOutcome::Written);
    const Bytes file = readBytes("groove.kvp"), plain = readBytes("plain.kvp");
    ASSERT_EQ(plain.size(), kPatternFileSize);
    ASSERT_EQ(file.size(), kPatternFileSize + kGrooveBlockSize);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin()));

    const uint8_t* block = &file[kPatternFileSize];
    EXPECT_EQ(0, std::memcmp(block, "KVGR", 4));
    // Version 1 and length 61, both 16 bits with the low byte first. The length counts the whole
    // block: 8 bytes of header, 24 for patterns, 25 for rows and 4 of checksum.
    EXPECT_EQ(Bytes(block + 4, block + 8), (Bytes{1, 0, 61, 0}));
    EXPECT_EQ(Bytes(block + 8, block + 11), (Bytes{66, 64, 0}));
    // Pattern 5 starts at 8 + 3 * 5 = 23.
    EXPECT_EQ(Bytes(block + 23, block + 26), (Bytes{75, 40, 1}));
    // Row bytes start at 32, after the patterns. Bit 1 means muted and bit 2 soloed, so row 24
    // holds 3.
    EXPECT_EQ(block[32 + 3], 1);
    EXPECT_EQ(block[32 + 9], 2);
    EXPECT_EQ(block[32 + 24], 3);
    // The checksum covers the 57 bytes before it, tag and header included.
    const uint32_t crc = crc32Of(block, 57);
    EXPECT_EQ(Bytes(block + 57, block + 61),
              (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));

    SongDocument loaded = testing::freshDocument();
    GrooveRead read = GrooveRead::None;
    ASSERT_EQ(readPatternFile(loaded, "groove.kvp", &read), FileOutcome::Loaded);
    EXPECT_EQ(read, GrooveRead::Read);
    expectFixedFields(loaded, file);
    expectSameGroove(loaded, saved);
    // Saving the loaded song again must give the same file, which also catches a value that was
    // loaded but not compared above.
    ASSERT_EQ(writePatternFile(loaded, "again.kvp"), FileOutcome::Written);
    EXPECT_EQ(readBytes("again.kvp"), file);
}

TEST(GrooveBlock, ASongWithoutGrooveIsTheOriginalsBytesAndLoadingOneClearsTheGroove) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(testing::busyDocument(), "plain.kvp"), FileOutcome::Written);
    EXPECT_EQ(readBytes("plain.kvp").size(), kPatternFileSize);

    SongDocument loaded = grooveSong();  // what a load replaces
    // Starts as Read, so the None expected below must have been set by the load.
    GrooveRead read = GrooveRead::Read;
    ASSERT_EQ(readPatternFile(loaded, "plain.kvp", &read), FileOutcome::Loaded);
    EXPECT_EQ(read, GrooveRead::None);
    EXPECT_FALSE(loaded.usesGroove());
}

// Each damage: the file as saved, changed. The original's fields always load as they are; the
// groove stays the original's.
TEST(GrooveBlock, ADamagedCutOrUnknownBlockIsIgnoredAndSaysSo) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(grooveSong(), "groove.kvp"), FileOutcome::Written);
    const Bytes good = readBytes("groove.kvp");
    const size_t at = kPatternFileSize;
    // Takes the file by value and returns a changed copy. The checksum goes in low byte first, as
    // in the saved block.
    auto withCrc = [&](Bytes bytes) {  // damage that a checksum made anew does not hide
        const uint32_t crc = crc32Of(&bytes[at], 57);
        for (int i = 0; i < 4; ++i) bytes[at + 57 + i] = uint8_t(crc >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes file;
        GrooveRead expected;
    };
    std::vector<Case> cases;
    cases.push_back({"a flipped bit", good, GrooveRead::Unreadable});
    // Byte 20 is the swing of pattern 4, as 8 + 3 * 4 = 20. The checksum is left as it was and no
    // longer matches.
    cases.back().file[at + 20] ^= 0x04;
    cases.push_back(
        {"cut in its values", Bytes(good.begin(), good.begin() + at + 30), GrooveRead::Unreadable});
    cases.push_back(
        {"cut in its header", Bytes(good.begin(), good.begin() + at + 5), GrooveRead::Unreadable});
    // Takes the last 61 bytes of the file but for the very last, so 60 bytes of the block. The
    // insert below puts the fixed fields back in front, and the file lacks just the final byte of
    // its checksum.
    cases.push_back({"cut before its checksum", Bytes(good.end() - 1 - 60, good.end() - 1),
                     GrooveRead::Unreadable});
    cases.back().file.insert(cases.back().file.begin(), good.begin(), good.begin() + at);
    cases.push_back({"version 2", good, GrooveRead::Unreadable});
    // With the checksum made anew, the version itself has to be what the reader refuses. The same
    // holds for the length, swing, grid and row bit cases below.
    cases.back().file[at + 4] = 2;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"another length", good, GrooveRead::Unreadable});
    cases.back().file[at + 6] = 60;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"a swing of 80", good, GrooveRead::Unreadable});
    cases.back().file[at + 8] = 80;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"a length of 0", good, GrooveRead::Unreadable});
    cases.back().file[at + 9] = 0;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"a grid of 2", good, GrooveRead::Unreadable});
    cases.back().file[at + 10] = 2;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"an unknown row bit", good, GrooveRead::Unreadable});
    // Row 0 gets a bit beyond muted (1) and soloed (2). Dropping it silently would lose it at the
    // next save, so the block is refused.
    cases.back().file[at + 32] = 4;
    cases.back().file = withCrc(cases.back().file);
    cases.push_back({"another tag: bytes the original ignores", good, GrooveRead::None});
    // The checksum is not renewed, yet None is expected rather than Unreadable: the tag decides
    // first whether there is a block at all.
    cases.back().file[at] = 'X';
    cases.push_back({"bytes after the block", good, GrooveRead::Read});
    // The reader goes by the block's own length and must accept a file that continues after it.
    cases.back().file.insert(cases.back().file.end(), 100, 0xAA);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("damaged.kvp", c.file);
        SongDocument loaded = testing::freshDocument();
        GrooveRead read = GrooveRead::None;
        ASSERT_EQ(readPatternFile(loaded, "damaged.kvp", &read), FileOutcome::Loaded);
        EXPECT_EQ(read, c.expected);
        // The damage lies beyond the fixed fields, so the undamaged file serves as the reference
        // for all cases.
        expectFixedFields(loaded, good);
        if (c.expected == GrooveRead::Read)
            expectSameGroove(loaded, grooveSong());
        else
            EXPECT_FALSE(loaded.usesGroove());
    }
}

}  // namespace
}  // namespace kv
