// kolvane export of a song with mutes and solos, run as the built program: the file holds what
// plays, --all-rows every row; a damaged groove block is told and the song exports straight.
#include <gtest/gtest.h>

#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::readBytes;

// Rows 0..2 (keys 35..37) each with hits of their own, in patterns 1 and 2 of the song.
SongDocument threeRowSong() {
    SongDocument song = testing::freshDocument();
    // Row 0 hits on steps 0, 16, 32 and so on, row 1 on 8, 24, 40, so these two never share a step
    // in pattern 1.
    for (int s = 0; s < kSteps; s += 16) song.patterns[0][0][s] = 100;
    for (int s = 8; s < kSteps; s += 16) song.patterns[0][1][s] = 90;
    for (int s = 0; s < kSteps; s += 4) song.patterns[1][2][s] = 60;
    // Step 32 is also a multiple of 4, so here rows 0 and 2 sound together.
    song.patterns[1][0][32] = 127;
    // The digits count patterns from 1: patterns[0], patterns[1], patterns[0]. Only three
    // characters are copied, without a terminator.
    std::memcpy(song.songVector, "121", 3);
    return song;
}

// Each call replaces song.kvp and out.mid, hence --force. The error output must be empty, so a
// song that brings a warning cannot go through here.
testing::Bytes exported(const TemporaryFolder& folder, const SongDocument& song,
                        const std::string& options = "") {
    EXPECT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    ProcessResult r = kolvane(folder, "export song.kvp out.mid --force " + options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return readBytes("out.mid");
}

void clearRowHits(SongDocument& song, int row) {
    for (auto& pattern : song.patterns) std::memset(pattern[row], 0, kSteps);
}

TEST(GrooveExport, TheFileHoldsWhatPlaysAndAllRowsEveryRow) {
    TemporaryFolder folder;
    const SongDocument plain = threeRowSong();
    const testing::Bytes everything = exported(folder, plain);

    SongDocument muted = plain;
    muted.rowSound[1].muted = true;
    SongDocument withoutRow1 = plain;
    clearRowHits(withoutRow1, 1);
    // A muted row must leave no trace: the file equals that of a song which never had those hits.
    EXPECT_EQ(exported(folder, muted), exported(folder, withoutRow1));
    EXPECT_EQ(exported(folder, muted, "--all-rows"), everything);

    // Row 1 falls silent because others are soloed, row 0 because it is muted as well, which
    // leaves row 2 alone.
    SongDocument soloed = plain;
    soloed.rowSound[2].soloed = true;
    soloed.rowSound[0].soloed = true;
    soloed.rowSound[0].muted = true;  // a mute wins over a solo
    SongDocument onlyRow2 = plain;
    clearRowHits(onlyRow2, 0);
    clearRowHits(onlyRow2, 1);
    EXPECT_EQ(exported(folder, soloed), exported(folder, onlyRow2));
    EXPECT_EQ(exported(folder, soloed, "--all-rows"), everything);
    EXPECT_NE(exported(folder, soloed), everything);
}

TEST(GrooveExport, ADamagedGrooveBlockIsToldAndTheSongExportsAsTheOriginalsFields) {
    TemporaryFolder folder;
    SongDocument muted = threeRowSong();
    muted.rowSound[1].muted = true;
    ASSERT_EQ(writePatternFile(muted, "song.kvp"), FileOutcome::Written);
    testing::Bytes file = readBytes("song.kvp");
    // The groove block starts right after the kPatternFileSize bytes of the song, so this change
    // leaves the song itself whole.
    file[kPatternFileSize + 4] = 9;  // a version to come
    testing::writeBytes("song.kvp", file);
    ProcessResult r = kolvane(folder, "export song.kvp out.mid");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("song.kvp: Groove settings not readable!"), std::string::npos) << r.err;
    // Read before the next call of exported(), which writes over out.mid. The expected song has no
    // mute, so row 1 is heard again.
    const testing::Bytes damaged = readBytes("out.mid");
    EXPECT_EQ(damaged, exported(folder, threeRowSong()));
}

TEST(GrooveExport, TheHelpNamesAllRows) {
    TemporaryFolder folder;
    ProcessResult r = kolvane(folder, "export --help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("[--all-rows]"), std::string::npos);
    // The brackets above are from the usage line; this looks for the option's own line in the
    // list.
    EXPECT_NE(r.out.find("  --all-rows "), std::string::npos);
}

}  // namespace
}  // namespace kv
