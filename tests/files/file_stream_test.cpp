/*
 * Passes bytes through FileStream in raw and text mode and checks what reaches the disk and what
 * comes back. A failure sticks to the stream and is asked for with failed(), so the calls
 * themselves are not checked one by one. When writing, close() is the step that puts the new
 * contents under the file's name; until then the old file stays as it was. The later tests hold
 * the stream to that for full disks, dropped streams, links and permissions.
 */
#include "files/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// Asks for failure after close(), since replacing the file can fail as well as writing it. The
// result is read back without FileStream, so a mistake made alike in its reading and writing would
// not hide itself.
Bytes writeThrough(TransferMode mode, const Bytes& data, const char* name = "out.bin") {
    FileStream stream;
    stream.open(name, Direction::Writing, mode);
    stream.write(data.data(), data.size());
    stream.close();
    EXPECT_FALSE(stream.failed());
    return readBytes(name);
}

Bytes readThrough(TransferMode mode, const Bytes& file, size_t count) {
    writeBytes("in.bin", file);
    FileStream stream;
    stream.open("in.bin", Direction::Reading, mode);
    EXPECT_FALSE(stream.failed());
    // Bytes the read does not reach keep 0xEE, so a short read shows up as a difference in the
    // caller's comparison.
    Bytes data(count, 0xEE);
    stream.read(data.data(), data.size());
    stream.close();
    return data;
}

TEST(FileStream, TextModeStoresEachLineFeedAsCarriageReturnLineFeedAndReadsItBack) {
    TemporaryFolder folder;
    struct Case {
        Bytes data, file;
    } cases[] = {
        {{0x0A}, {0x0D, 0x0A}},
        {{0x0D}, {0x0D}},
        {{0x1A, 0x41}, {0x1A, 0x41}},
        {{0x0D, 0x0A}, {0x0D, 0x0D, 0x0A}},
        {{0x0A, 0x0A, 0x0D}, {0x0D, 0x0A, 0x0D, 0x0A, 0x0D}},
        {{0x0A, 0x00}, {0x0D, 0x0A, 0x00}},  // a 16-bit 10
    };
    // Both directions are compared with the listed file bytes, not with each other. A carriage
    // return already before a line feed is kept as data, so 0x0D 0x0A becomes 0x0D 0x0D 0x0A.
    for (const Case& c : cases) {
        EXPECT_EQ(writeThrough(TransferMode::Text, c.data), c.file);
        EXPECT_EQ(readThrough(TransferMode::Text, c.file, c.data.size()), c.data);
    }
}

TEST(FileStream, TextModeReadsEveryCarriageReturnNotBeforeALineFeedAsData) {
    TemporaryFolder folder;
    struct Case {
        // A carriage return can be judged only by the byte after it. In 0x0D 0x0D 0x0A the first
        // is data and the other two make one line feed, which leaves 0x0D 0x0A.
        Bytes file, data;
    } cases[] = {
        {{0x41, 0x0D}, {0x41, 0x0D}},  // at the end of the file
        {{0x0D, 0x41}, {0x0D, 0x41}},
        {{0x0D, 0x0D, 0x0A}, {0x0D, 0x0A}},
        {{0x0A, 0x41}, {0x0A, 0x41}},              // a bare line feed is data
        {{0x1A, 0x00, 0x42}, {0x1A, 0x00, 0x42}},  // 0x1A does not end the data
    };
    for (const Case& c : cases)
        EXPECT_EQ(readThrough(TransferMode::Text, c.file, c.data.size()), c.data);
}

TEST(FileStream, TextModeRoundTripsAnyBytesAcrossBufferBoundaries) {
    TemporaryFolder folder;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes data(20000);
    // Mostly line ends, so that pairs fall on every buffer boundary.
    const uint8_t choices[] = {0x0D, 0x0A, 0x1A, 0x00, 0x41};
    for (uint8_t& b : data) b = choices[random() % 5];
    Bytes file = writeThrough(TransferMode::Text, data);
    // Each line feed in the data adds one carriage return to the file, and nothing else changes
    // the size.
    EXPECT_EQ(file.size(), data.size() + std::count(data.begin(), data.end(), 0x0A));
    EXPECT_EQ(readThrough(TransferMode::Text, file, data.size()), data);
}

TEST(FileStream, RawModePassesEveryByteUnchanged) {
    TemporaryFolder folder;
    Bytes data;
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(writeThrough(TransferMode::Raw, data), data);
    EXPECT_EQ(readThrough(TransferMode::Raw, data, data.size()), data);
}

TEST(FileStream, AShortReadKeepsTheRestOfTheFieldAndFailsEveryLaterRead) {
    TemporaryFolder folder;
    for (TransferMode mode : {TransferMode::Raw, TransferMode::Text}) {
        writeBytes("short.bin", {1, 2, 3});
        FileStream stream;
        stream.open("short.bin", Direction::Reading, mode);
        ASSERT_FALSE(stream.failed());
        // The fillers 9 and 7 show which bytes a read has touched. Three of the six bytes asked
        // for arrive, the other three keep 9, and the second read leaves its field alone.
        uint8_t first[6] = {9, 9, 9, 9, 9, 9};
        stream.read(first, sizeof first);
        EXPECT_TRUE(stream.failed());
        EXPECT_EQ(Bytes(first, first + 6), (Bytes{1, 2, 3, 9, 9, 9}));
        uint8_t second[2] = {7, 7};
        stream.read(second, sizeof second);
        EXPECT_EQ(Bytes(second, second + 2), (Bytes{7, 7}));
        stream.close();
    }
}

TEST(FileStream, OpeningAMissingFileForReadingFailsAndCreatesNothing) {
    TemporaryFolder folder;
    FileStream stream;
    stream.open("missing.kvp", Direction::Reading, TransferMode::Raw);
    EXPECT_TRUE(stream.failed());
    uint8_t field[2] = {5, 5};
    // Reading from a stream that did not open must leave the field as it was, so callers can keep
    // their defaults.
    stream.read(field, sizeof field);
    EXPECT_EQ(field[0], 5);
    stream.close();
    EXPECT_TRUE(folder.names().empty());
}

TEST(FileStream, SeekMovesToAnAbsolutePositionForReadingAndWriting) {
    TemporaryFolder folder;
    {
        FileStream stream;
        stream.open("seek.bin", Direction::Writing, TransferMode::Raw);
        for (int i = 0; i < 10; ++i) stream.putByte(static_cast<uint8_t>(i));
        // Going back to position 2 replaces the values 2 and 3 alone; the bytes from position 4 on
        // must survive, as the stream does not cut the file where writing stops.
        stream.seek(2);
        stream.putByte(0xAA);
        stream.putByte(0xBB);
        stream.close();
        EXPECT_FALSE(stream.failed());
    }
    EXPECT_EQ(readBytes("seek.bin"), (Bytes{0, 1, 0xAA, 0xBB, 4, 5, 6, 7, 8, 9}));
    FileStream stream;
    stream.open("seek.bin", Direction::Reading, TransferMode::Raw);
    uint8_t field[3];
    stream.read(field, 3);
    // Three bytes have been read, so a seek counted from the current position would land at 11,
    // past the end. Counted from the start, it gives the last two bytes, 8 and 9.
    stream.seek(8);
    stream.read(field, 2);
    EXPECT_EQ(field[0], 8);
    EXPECT_EQ(field[1], 9);
    EXPECT_FALSE(stream.failed());
    stream.close();
}

TEST(FileStream, WritingOverALongerFileLeavesOnlyTheNewContents) {
    TemporaryFolder folder;
    // The old file is far longer than the two bytes written, so any part of it left behind would
    // show.
    writeBytes("out.bin", Bytes(5000, 0x55));
    EXPECT_EQ(writeThrough(TransferMode::Raw, {1, 2}), (Bytes{1, 2}));
}

TEST(FileStream, FileExistsOnlyForFilesThatOpenForReading) {
    TemporaryFolder folder;
    writeBytes("song.kvp", {1});
    // POSIX lets a folder be opened read-only, so a successful open alone would not tell it from a
    // file.
    mkdir("folder.kvp", 0755);
    EXPECT_TRUE(fileExists("song.kvp"));
    EXPECT_FALSE(fileExists("SONG.KVP"));  // typed names are taken as they stand
    EXPECT_FALSE(fileExists("other.kvp"));
    EXPECT_FALSE(fileExists("folder.kvp"));
}

TEST(FileStream, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TemporaryFolder folder;
    Bytes old(300, 0x11);
    writeBytes("song.kvp", old);
    FileStream stream;
    {
        // The limit is in force through close(), so the failure may come from the write or from
        // bytes flushed at the end; failed() must report it either way.
        testing::FileSizeLimit full(100);  // the disk fills after 100 bytes
        stream.open("song.kvp", Direction::Writing, TransferMode::Raw);
        Bytes data(13304, 0x22);
        stream.write(data.data(), data.size());
        stream.close();
    }
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(readBytes("song.kvp"), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"song.kvp"});
}

TEST(FileStream, AWriteIntoAFolderThatDoesNotExistFails) {
    TemporaryFolder folder;
    FileStream stream;
    stream.open("nowhere/song.kvp", Direction::Writing, TransferMode::Raw);
    // Writing to and closing a stream that never opened must be harmless and must not clear the
    // failure.
    stream.putByte(1);
    stream.close();
    EXPECT_TRUE(stream.failed());
    EXPECT_TRUE(folder.names().empty());
}

TEST(FileStream, AStreamDroppedWithoutCloseReplacesNothing) {
    TemporaryFolder folder;
    writeBytes("song.kvp", {1, 2, 3});
    {
        // The stream is destroyed at the end of this block without close(). Its contents are then
        // given up, and its temporary file must be gone too.
        FileStream stream;
        stream.open("song.kvp", Direction::Writing, TransferMode::Raw);
        stream.putByte(9);
    }
    EXPECT_EQ(readBytes("song.kvp"), (Bytes{1, 2, 3}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"song.kvp"});
}

TEST(FileStream, AReplacedFileKeepsItsPermissionsAndALinkKeepsPointingAtIt) {
    TemporaryFolder folder;
    writeBytes("song.kvp", {1});
    chmod("song.kvp", 0640);
    writeThrough(TransferMode::Raw, {2}, "song.kvp");
    EXPECT_EQ(testing::permissionsOf("song.kvp"), 0640u);

    writeBytes("real.kvp", {1});
    ASSERT_EQ(symlink("real.kvp", "link.kvp"), 0);
    writeThrough(TransferMode::Raw, {3}, "link.kvp");
    // lstat looks at the link itself, where stat would follow it to real.kvp and could not tell
    // whether the link had been replaced by a plain file.
    struct stat st {};
    ASSERT_EQ(lstat("link.kvp", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readBytes("real.kvp"), Bytes{3});
}

TEST(FileStream, AReadOnlyFileIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TemporaryFolder folder;
    writeBytes("song.kvp", {1});
    // Replacing a file by renaming needs write permission on the folder, not on the file, so the
    // stream has to heed the file's own mode for this to fail.
    chmod("song.kvp", 0444);
    FileStream stream;
    stream.open("song.kvp", Direction::Writing, TransferMode::Raw);
    stream.putByte(2);
    stream.close();
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(readBytes("song.kvp"), Bytes{1});
}

}  // namespace
}  // namespace kv
