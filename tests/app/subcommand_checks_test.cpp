// What export, import and render check before they write, run as the built program: standard
// output and kv.cfg are files they read too, numbers are decimal, a table is a table, and a WAV
// file too long for its sizes is refused before the render.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "files/configuration.h"
#include "files/instrument_table.h"
#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "host/sound/sound_font.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::readBytes;

// A song of one hit, its export, a kv.cfg and an instrument table.
void writeFixtures(const TemporaryFolder& folder) {
    SongDocument song = testing::freshDocument();
    song.instruments[0].key = 36;
    song.patterns[0][0][0] = 100;
    song.songVector[0] = '1';
    ASSERT_EQ(writePatternFile(song, "rock.kvp"), FileOutcome::Written);
    ASSERT_TRUE(writeConfiguration(song));
    ASSERT_EQ(writeInstrumentTable(song, "kit.kbr"), FileOutcome::Written);
    ASSERT_EQ(kolvane(folder, "export rock.kvp g.mid").exitCode, 0);
}

// Standard output opened onto an input, for reading and writing or to append: refused as the
// input's own name is, and the input is as it was.
TEST(SubcommandChecks, StandardOutputOntoAnInputIsRefused) {
    TemporaryFolder folder;
    writeFixtures(folder);
    struct Case {
        const char* command;
        const char* input;
    } cases[] = {
        {"export rock.kvp - 1<>rock.kvp", "rock.kvp"},
        {"export rock.kvp - >>rock.kvp", "rock.kvp"},
        {"render rock.kvp - 1<>rock.kvp", "rock.kvp"},
        {"render rock.kvp - --force >>rock.kvp", "rock.kvp"},
        {"import g.mid - 1<>g.mid", "g.mid"},
        {"import g.mid - --table kit.kbr >>kit.kbr", "kit.kbr"},
        {"export rock.kvp - >>kv.cfg", "kv.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes before = readBytes(c.input);
        // The redirection is the shell's, given to the binary as its standard output.
        ProcessResult r =
            run(folder, std::string("sh -c \"'") + KOLVANE_BINARY + "' " + c.command + "\"");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(
            r.err.find(std::string("cannot write to standard output: it is the file ") + c.input),
            std::string::npos)
            << r.err;
        EXPECT_EQ(readBytes(c.input), before);
    }
}

// kv.cfg is read by every subcommand (import takes its rows when no table is given), and render
// reads its sound font: none is an output, even with --force.
TEST(SubcommandChecks, NoOutputGoesOverKvCfgOrTheSoundFont) {
    TemporaryFolder folder;
    writeFixtures(folder);
    const std::string font = findSoundFont("", nullptr);
    ASSERT_FALSE(font.empty()) << "no General MIDI sound font installed";
    fs::copy_file(font, "font.sf2");
    for (const char* command :
         {"import g.mid kv.cfg --force", "export rock.kvp kv.cfg --force",
          "render rock.kvp kv.cfg --force", "render rock.kvp font.sf2 --soundfont font.sf2 --force",
          "render rock.kvp ./font.sf2 --force --soundfont=font.sf2"}) {
        SCOPED_TRACE(command);
        const std::string read =
            std::string(command).find("kv.cfg") != std::string::npos ? "kv.cfg" : "font.sf2";
        const Bytes before = readBytes(read);
        ProcessResult r = kolvane(folder, command);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(readBytes(read), before);
    }
    for (const std::string& name : folder.names()) EXPECT_NE(name.rfind(".kvtmp-", 0), 0u);
}

// Numbers are written in decimal and nothing else; each mistake names its option.
TEST(SubcommandChecks, NumbersInOptionsAreDecimal) {
    TemporaryFolder folder;
    writeFixtures(folder);
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"render rock.kvp a.wav --gain 0x10",
         "--gain takes -60 to 24 (dB, a decimal number), "
         "not '0x10'"},
        {"render rock.kvp a.wav --gain 1e1", "--gain takes"},
        {"render rock.kvp a.wav --gain=-inf", "--gain takes"},
        {"render rock.kvp a.wav --gain nan", "--gain takes"},
        {"render rock.kvp a.wav '--gain= 6'", "--gain takes"},
        {"render rock.kvp a.wav --rate ' 8000'", "--rate takes 8000 to 192000"},
        {"export rock.kvp a.mid '--channel= 5'", "--channel takes 1 to 16"},
        {"import g.mid a.kvp --tempo 0x64", "--tempo takes 20 to 999"},
    };
    for (const Case& c : cases) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists("a.wav") || fs::exists("a.mid") || fs::exists("a.kvp"));
    // Decimal fractions and signs are numbers.
    EXPECT_EQ(kolvane(folder, "render rock.kvp a.wav --gain -2.5").exitCode, 0);
    EXPECT_EQ(kolvane(folder, "render rock.kvp b.wav --gain=+.5").exitCode, 0);
}

// A table given on the command line is 312 bytes: a song or any other file is not read as rows.
TEST(SubcommandChecks, ATableGivenIsATable) {
    TemporaryFolder folder;
    writeFixtures(folder);
    testing::writeBytes("short.kbr", Bytes(100, 36));
    for (const char* table : {"rock.kvp", "short.kbr", "kv.cfg"}) {
        SCOPED_TRACE(table);
        ProcessResult r = kolvane(folder, std::string("import g.mid a.kvp --table ") + table);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(std::string(table) +
                             " is not an instrument table (a table is 312 "
                             "bytes, it has " +
                             std::to_string(fs::file_size(table)) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists("a.kvp"));
    }
    EXPECT_EQ(kolvane(folder, "import g.mid a.kvp --table kit.kbr").exitCode, 0);
}

// The length is known before the render: beyond what a WAV file's 32-bit sizes hold, it is
// refused at once, with the reason and the limit, and nothing is left.
TEST(SubcommandChecks, AWavFileBeyondFourGibibytesIsRefusedBeforeTheRender) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    song.tempo = 20;  // 12 s a pattern: 10,000 loops are 33 hours
    song.instruments[0].key = 36;
    song.patterns[0][0][0] = 100;
    song.songVector[0] = '1';
    ASSERT_EQ(writePatternFile(song, "slow.kvp"), FileOutcome::Written);
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"render slow.kvp a.wav --pattern 1 --loops 10000 --float",
         "the render would take up to 42.92 GiB, and a WAV file holds at most 4 GiB; render "
         "fewer loops, at a lower --rate, or without --float"},
        {"render slow.kvp - --pattern 1 --loops 1800 --rate 50000",
         "the render would take up to 4.02 GiB, and a WAV file holds at most 4 GiB"},
    };
    for (const Case& c : cases) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"slow.kvp"});
}

}  // namespace
}  // namespace kv
