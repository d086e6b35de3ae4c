/*
 * Writes song defaults to kv.cfg and reads them back, comparing both the exact bytes on disk and
 * the fields in memory. The file name is relative, so a test makes its TemporaryFolder before it
 * touches the file. The later tests cover files that are short, missing, named in upper case or
 * impossible to write in full.
 */
#include "files/configuration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// Defaults with no byte 0x0A among the instruments, so that only the fields under test move.
SongDocument defaults(int16_t tempo, int16_t quantization, int16_t channel, int16_t introKey) {
    SongDocument document;
    for (int i = 0; i < kSlots; ++i) {
        std::snprintf(document.instruments[i].name, 10, "Drum %d", i);
        // Keys from 35 up and 0 hold no line feed byte, and neither do the names, so the
        // instruments take the same number of bytes on disk as in memory.
        document.instruments[i].key = static_cast<int16_t>(i < kRows ? 35 + i : 0);
    }
    document.tempo = tempo;
    document.quantization = quantization;
    document.channel = channel;
    document.introKey = introKey;
    return document;
}

TEST(Configuration, TheFileIsTheFiveFieldsWithDosLineEnds) {
    TemporaryFolder folder;
    SongDocument document = defaults(26, 4, 10, 37);
    ASSERT_TRUE(writeConfiguration(document));
    Bytes file = readBytes("kv.cfg");
    // The data is 2 bytes of tempo, 312 of instruments and three more 2-byte fields, 320 in all.
    // Channel 10 is stored as 0x0A 0x00, and its line feed gains a carriage return, which makes
    // 321.
    ASSERT_EQ(file.size(), 321u);  // 320 data bytes, one of them 0x0A
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), (Bytes{0x1A, 0x00}));  // tempo 26
    EXPECT_EQ(0, std::memcmp(file.data() + 2, document.instruments, 312));
    // The instruments end at 2 + 312 = 314, where quantization begins.
    EXPECT_EQ(Bytes(file.begin() + 314, file.end()),
              (Bytes{0x04, 0x00, 0x0D, 0x0A, 0x00, 0x25, 0x00}));  // 4, 10 and 37
}

TEST(Configuration, ReadingGivesBackWhatWasWritten) {
    TemporaryFolder folder;
    struct Case {
        // The intro key 0x0A0D lies in the file low byte first, as 0x0D 0x0A. Text mode makes that
        // 0x0D 0x0D 0x0A, and reading must still give back both bytes.
        int16_t tempo, quantization, channel, introKey;
    } cases[] = {{26, 4, 10, 37}, {140, 8, 13, 10}, {120, 16, 1, 0x0A0D}};
    for (const Case& c : cases) {
        SongDocument saved = defaults(c.tempo, c.quantization, c.channel, c.introKey);
        saved.instruments[3].key = 0x0A0A;  // line feeds among the instruments too
        std::strcpy(saved.instruments[25].name, "\r\n\x1a");
        ASSERT_TRUE(writeConfiguration(saved));
        Bytes first = readBytes("kv.cfg");
        SongDocument loaded;
        ASSERT_TRUE(readConfiguration(loaded));
        EXPECT_EQ(loaded.tempo, c.tempo);
        EXPECT_EQ(loaded.quantization, c.quantization);
        EXPECT_EQ(loaded.channel, c.channel);
        EXPECT_EQ(loaded.introKey, c.introKey);
        EXPECT_EQ(0, std::memcmp(loaded.instruments, saved.instruments, sizeof saved.instruments));
        ASSERT_TRUE(writeConfiguration(loaded));
        EXPECT_EQ(readBytes("kv.cfg"), first);  // saving twice gives the same file
    }
}

TEST(Configuration, AShortOrEmptyFileKeepsTheFieldsItDoesNotReach) {
    TemporaryFolder folder;
    SongDocument document = defaults(120, 4, 10, 37);
    writeBytes("kv.cfg", {});
    ASSERT_TRUE(readConfiguration(document));
    EXPECT_EQ(document.tempo, 120);
    EXPECT_EQ(document.channel, 10);
    EXPECT_STREQ(document.instruments[0].name, "Drum 0");

    // 0x8C 0x00 is tempo 140, and the file ends two bytes into the first name. The read still
    // succeeds, and the name becomes "Kium 0".
    writeBytes("kv.cfg", {0x8C, 0x00, 'K', 'i'});
    ASSERT_TRUE(readConfiguration(document));
    EXPECT_EQ(document.tempo, 140);
    EXPECT_EQ(document.instruments[0].name[1], 'i');
    EXPECT_EQ(document.instruments[0].name[2], 'u');  // "Drum 0" behind the two bytes read
    EXPECT_EQ(document.quantization, 4);
    EXPECT_EQ(document.introKey, 37);
}

TEST(Configuration, AMissingFileIsReportedAndCreatesNothing) {
    TemporaryFolder folder;
    SongDocument document;
    EXPECT_FALSE(readConfiguration(document));
    EXPECT_TRUE(folder.names().empty());
}

TEST(Configuration, AnUpperCaseNameFromADosDiskIsFoundAndWrittenInPlace) {
    TemporaryFolder folder;
    SongDocument saved = defaults(99, 2, 5, 40);
    ASSERT_TRUE(writeConfiguration(saved));
    // Renaming leaves the upper-case file alone in the folder, so a save that made a new kv.cfg
    // would show as a second name below.
    ASSERT_EQ(rename("kv.cfg", "KV.CFG"), 0);
    SongDocument loaded;
    ASSERT_TRUE(readConfiguration(loaded));
    EXPECT_EQ(loaded.tempo, 99);
    EXPECT_EQ(loaded.channel, 5);
    loaded.tempo = 100;
    ASSERT_TRUE(writeConfiguration(loaded));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"KV.CFG"});
    EXPECT_EQ(readBytes("KV.CFG")[0], 100);
}

TEST(Configuration, AFailedSaveKeepsTheOldDefaults) {
    TemporaryFolder folder;
    ASSERT_TRUE(writeConfiguration(defaults(120, 4, 10, 37)));
    Bytes old = readBytes("kv.cfg");
    bool written;
    {
        // These defaults need 320 bytes, so the limit of 10 stops the save partway. The old file
        // and a folder without further names show that nothing of the attempt remains.
        testing::FileSizeLimit full(10);
        written = writeConfiguration(defaults(90, 8, 3, 40));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(readBytes("kv.cfg"), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kv.cfg"});
}

}  // namespace
}  // namespace kv
