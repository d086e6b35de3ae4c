// The file commands of the command loop: their questions, their messages and the marker.
#include <gtest/gtest.h>

#include <cstring>

#include "app/commands.h"
#include "editor/program_fixture.h"
#include "files/configuration.h"
#include "files/instrument_table.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// Runs file commands on the program with scripted keys and then looks at the disk, the last
// screen, the current file name and the modified marker. The string given to execute() answers the
// questions in order: "groove\r" types a name and Enter, a following y or n answers a yes/no
// question, and a last space answers a message that waits for a key.
struct FileCommands : CommandFixture {
    /// True when a text stood on the screen last shown while the program waited for a key.
    bool shown(const char* what) const {
        // Lines and columns count from 1, so the last line is included. A text is found only when
        // it stands whole within one line.
        for (int line = 1; line <= kScreenLines; ++line)
            if (shownText(line, 1, kScreenColumns).find(what) != std::string::npos) return true;
        return false;
    }
    // Makes an unsaved change in two parts: a cell of the first pattern, and the marker. Writing
    // the cell directly does not touch the marker, so both are needed.
    void modify() {
        document().patterns[0][0][0] = 99;
        program.showModified(true);
    }
    char marker() const { return program.document.file.modifiedMarker; }
    std::string currentName() const { return program.document.file.currentFileName; }
    /// The pattern file the document would be saved as.
    Bytes saved(const SongDocument& song) {
        // The name is copied first and set again after the write, so that a check of currentName()
        // after this call still sees what the command under test left there.
        std::string name = currentName();
        EXPECT_EQ(writePatternFile(song, "expected.kvp"), FileOutcome::Written);
        program.document.file.setCurrentFileName(name.c_str());
        Bytes bytes = readBytes("expected.kvp");
        // Removed once it is read, so the folder holds no pattern file that the commands did not
        // write.
        std::remove("expected.kvp");
        return bytes;
    }
};

TEST_F(FileCommands, SaveAsWritesTheSongNamesItAndClearsTheMarker) {
    modify();
    // The name is typed without an extension; the command adds .kvp on disk and in the document's
    // name alike.
    ASSERT_TRUE(execute(command::SavePatternFileAs, "groove\r"));
    EXPECT_EQ(readBytes("groove.kvp"), saved(document()));
    EXPECT_EQ(currentName(), "groove.kvp");
    EXPECT_EQ(marker(), ' ');
    // Columns 66 to 77 are 12 cells: the marker's cell, blank after the save, the 10 characters of
    // groove.kvp and one blank.
    EXPECT_EQ(text(25, 66, 77), " groove.kvp ");
}

TEST_F(FileCommands, SaveAsOverAnExistingFileWritesOnlyAfterYes) {
    // Three bytes are no pattern file, so finding them unchanged shows that the answer n came
    // before anything was written.
    writeBytes("groove.kvp", {1, 2, 3});
    modify();
    ASSERT_TRUE(execute(command::SavePatternFileAs, "groove\rn"));
    EXPECT_EQ(readBytes("groove.kvp"), (Bytes{1, 2, 3}));
    EXPECT_EQ(marker(), '*');
    // A save that was declined must not name the document either, or the next plain save would go
    // to that file without asking.
    EXPECT_EQ(currentName(), "<NONAME>");
    ASSERT_TRUE(execute(command::SavePatternFileAs, "groove\ry"));
    EXPECT_EQ(readBytes("groove.kvp").size(), kPatternFileSize);
    EXPECT_EQ(marker(), ' ');
}

TEST_F(FileCommands, SaveAsksForANameOnlyWhileThereIsNone) {
    modify();
    // With no name yet, the plain save asks for one just as Save As does, and keeps it for the
    // next save.
    ASSERT_TRUE(execute(command::SavePatternFile, "first\r"));
    EXPECT_EQ(currentName(), "first.kvp");
    // A second cell changes, so the first file is out of date. Without this, a save that wrote
    // nothing would still pass the comparison below.
    document().patterns[0][1][0] = 77;
    modify();
    ASSERT_TRUE(execute(command::SavePatternFile));  // no prompt, no question
    EXPECT_EQ(readBytes("first.kvp"), saved(document()));
    EXPECT_EQ(marker(), ' ');
}

TEST_F(FileCommands, AnEmptyBlankOrFolderNameSavesNothing) {
    modify();
    // Neither an empty nor a blank name brings a message, so no key follows Enter; only the name
    // with '/' below needs a space to answer one.
    ASSERT_TRUE(execute(command::SavePatternFileAs, "\r"));
    ASSERT_TRUE(execute(command::SavePatternFileAs, "   \r"));
    EXPECT_FALSE(shown("Could not write"));
    ASSERT_TRUE(execute(command::SavePatternFileAs, "../up\r "));
    EXPECT_TRUE(shown("'/' is not allowed in names!"));
    EXPECT_EQ(marker(), '*');
    // These are the names that would appear if the extension were simply added to what was typed.
    EXPECT_FALSE(fileExists(".kvp"));
    EXPECT_FALSE(fileExists("   .kvp"));
    EXPECT_FALSE(fileExists("../up.kvp"));
}

TEST_F(FileCommands, AFailedWriteShowsMessageElevenAndChangesNothing) {
    // A good save first gives the document a name and a file, so that the failures below have
    // something they could damage.
    ASSERT_TRUE(execute(command::SavePatternFileAs, "groove\r"));
    const Bytes old = readBytes("groove.kvp");
    modify();
    {
        // The limit lasts until the closing brace. The reads after the block run without it.
        testing::FileSizeLimit full(100);
        ASSERT_TRUE(execute(command::SavePatternFileAs, "other\r "));
        EXPECT_TRUE(shown("  Could not write the file!"));
        // The document already has a name, so nothing is asked and the single space answers the
        // message. The defaults below need no name either.
        ASSERT_TRUE(execute(command::SavePatternFile, " "));
        EXPECT_TRUE(shown("  Could not write the file!"));
        ASSERT_TRUE(execute(command::SaveInstrumentTable, "kit\r "));
        EXPECT_TRUE(shown("  Could not write the file!"));
        ASSERT_TRUE(execute(command::SaveDefaults, " "));
        EXPECT_TRUE(shown("  Could not write the file!"));
    }
    // The plain save failed on this very file. Its old bytes must survive, so a new version may
    // not be written straight over the only good copy.
    EXPECT_EQ(readBytes("groove.kvp"), old);
    EXPECT_EQ(currentName(), "groove.kvp");
    EXPECT_EQ(marker(), '*');
    EXPECT_FALSE(fileExists("other.kvp"));
    EXPECT_FALSE(fileExists("kit.kbr"));
    SongDocument defaults;
    ASSERT_TRUE(readConfiguration(defaults));
    EXPECT_EQ(defaults.tempo, 100);  // kv.cfg as it was
}

TEST_F(FileCommands, LoadReadsTheChosenSongAndClearsTheMarker) {
    // A copy is changed and written, so the program's own song keeps its old values until the
    // command loads the file.
    SongDocument song = document();
    song.tempo = 133;
    song.patterns[2][3][4] = 88;
    std::strcpy(song.patternNames[2], "Chorus");
    song.instruments[0].key = 90;
    ASSERT_EQ(writePatternFile(song, "chorus.kvp"), FileOutcome::Written);
    // Set to no name, so that chorus.kvp below can only come from the load.
    program.document.file.setCurrentFileName("<NONAME>");
    // Starts away from the first pattern, to show that a load goes back to it.
    document().currentPattern = 2;
    ASSERT_TRUE(execute(command::LoadPatternFile, "\r"));  // the only file, highlighted
    EXPECT_EQ(document().tempo, 133);
    EXPECT_EQ(document().patterns[2][3][4], 88);
    EXPECT_EQ(document().currentPattern, 0);
    // keyRow is indexed by key less kFirstMappedKey. Row 0 was given key 90 in the file, so entry
    // 90 - kFirstMappedKey must lead to row 0: the map has to follow the loaded instruments.
    EXPECT_EQ(document().keyRow[90 - kFirstMappedKey], 0);
    EXPECT_EQ(currentName(), "chorus.kvp");
    EXPECT_EQ(marker(), ' ');
}

TEST_F(FileCommands, LoadWithUnsavedChangesAsksFirst) {
    SongDocument song = document();
    song.tempo = 133;
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    program.document.file.setCurrentFileName("<NONAME>");
    modify();
    // The n answers the question about unsaved changes; the chooser needs no key because it is not
    // reached.
    ASSERT_TRUE(execute(command::LoadPatternFile, "n"));
    EXPECT_EQ(document().tempo, 100);
    EXPECT_EQ(marker(), '*');
    // Yes, then Escape in the chooser: nothing is replaced, so the changes and their marker stay
    // and Quit still asks.
    ASSERT_TRUE(execute(command::LoadPatternFile, "y\x1b"));
    EXPECT_EQ(document().tempo, 100);
    EXPECT_EQ(document().patterns[0][0][0], 99);
    EXPECT_EQ(marker(), '*');
    // The screen cell is checked as well as the field, since the two could come apart. cellAt
    // takes the column first, while text takes the line first.
    EXPECT_EQ(console().cellAt(66, 25).ch, '*');
    EXPECT_EQ(currentName(), "<NONAME>");
    // quitCommand is called directly here, so its answer has to be waiting in the terminal before
    // the call.
    terminal.type(keyForChar('n'), kMillisecond);
    EXPECT_EQ(quitCommand(program), Follow::Cancelled);
    EXPECT_TRUE(shown("File not saved"));
}

TEST_F(FileCommands, ASongWithATempoBelowTwentyLoadsWithMessageFive) {
    SongDocument song = document();
    song.tempo = 15;
    ASSERT_EQ(writePatternFile(song, "slow.kvp"), FileOutcome::Written);
    // Enter takes the only file and the space answers the message. The message does not stop the
    // load: the song arrives with its tempo of 15 and its name.
    ASSERT_TRUE(execute(command::LoadPatternFile, "\r "));
    EXPECT_TRUE(shown("Tempo must be greater than 19 !"));
    EXPECT_EQ(document().tempo, 15);
    EXPECT_EQ(currentName(), "slow.kvp");
}

TEST_F(FileCommands, NewAsksFirstThenStartsFromTheDefaults) {
    modify();
    // Named by hand, so that <NONAME> below shows New dropping the name along with the song.
    program.document.file.setCurrentFileName("song.kvp");
    ASSERT_TRUE(execute(command::NewFile, "n"));
    EXPECT_EQ(document().patterns[0][0][0], 99);
    ASSERT_TRUE(execute(command::NewFile, "y"));
    EXPECT_EQ(document().patterns[0][0][0], 0);
    EXPECT_EQ(currentName(), "<NONAME>");
    EXPECT_EQ(marker(), ' ');
}

TEST_F(FileCommands, ExportWritesTheSongAndLeavesTheMarkerAlone) {
    document().patterns[0][0][0] = 100;
    // The '1' plays patterns[0]. With no entry in the song vector the export would end in a
    // message instead of a file.
    document().songVector[0] = '1';
    modify();
    ASSERT_TRUE(execute(command::ExportMidiFile, "song\r"));
    MidiFileWriter writer;
    // The same writer makes the expected file, so this checks that the command hands over the
    // right song, not the MIDI format itself.
    ASSERT_EQ(writer.exportSong("expected.mid", document()), FileOutcome::Written);
    EXPECT_EQ(readBytes("song.mid"), readBytes("expected.mid"));
    // A MIDI file does not replace saving the song, so the changes still count as unsaved.
    EXPECT_EQ(marker(), '*');
}

TEST_F(FileCommands, ExportingNoSongShowsMessageSixAndKeepsTheFile) {
    writeBytes("song.mid", {1, 2, 3});
    // Even after y to replacing song.mid the old bytes stay, because the missing song vector is
    // noticed before the file is touched.
    ASSERT_TRUE(execute(command::ExportMidiFile, "song\ry "));
    EXPECT_TRUE(shown("     No song vector set up!"));
    EXPECT_EQ(readBytes("song.mid"), (Bytes{1, 2, 3}));
    ASSERT_TRUE(execute(command::ExportMidiFile, "song\rn"));  // no: nothing at all
    EXPECT_FALSE(shown("No song vector"));
}

TEST_F(FileCommands, InstrumentTablesSaveAndLoadAndLoadingSetsTheMarker) {
    document().instruments[4].key = 60;
    ASSERT_TRUE(execute(command::SaveInstrumentTable, "kit\r"));
    EXPECT_EQ(readBytes("kit.kbr").size(), kInstrumentTableSize);
    EXPECT_EQ(marker(), ' ');
    // Key and map are both moved to 40, so the 60 and its row below can only come from the table
    // file.
    document().instruments[4].key = 40;
    document().rebuildKeyRowMap();
    ASSERT_TRUE(execute(command::LoadInstrumentTable, "\r"));
    EXPECT_EQ(document().instruments[4].key, 60);
    EXPECT_EQ(document().keyRow[60 - kFirstMappedKey], 4);
    // Loading a table alters the song, which is then unsaved, but the song keeps its own name and
    // does not take kit.kbr.
    EXPECT_EQ(marker(), '*');
    EXPECT_EQ(currentName(), "<NONAME>");

    std::remove("kit.kbr");
    // Cleared by hand, so the star below comes from this second command, which sets the marker
    // even though its chooser cancels.
    program.document.file.modifiedMarker = ' ';
    ASSERT_TRUE(execute(command::LoadInstrumentTable));  // no tables: the chooser cancels
    EXPECT_EQ(marker(), '*');
}

TEST_F(FileCommands, SaveDefaultsWritesKvCfgAndNewStartsFromIt) {
    document().tempo = 140;
    document().quantization = 8;
    document().loudness = 60;
    ASSERT_TRUE(execute(command::SaveDefaults));
    EXPECT_EQ(marker(), ' ');
    // No keys are given: the marker is clear, so New asks nothing.
    ASSERT_TRUE(execute(command::NewFile));
    EXPECT_EQ(document().tempo, 140);
    EXPECT_EQ(document().quantization, 8);
    // Tempo and quantization come back from the defaults, but loudness starts at 127 and not at
    // the 60 set above.
    EXPECT_EQ(document().loudness, 127);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// From the keyboard through the menus: File > load a bundled song, File > save it again.
TEST_F(ProgramFixture, ABundledSongLoadedAndSavedFromTheMenusComesBackByteForByte) {
    const std::string original = std::string(KOLVANE_DATA_FOLDER) + "/funk.kvp";
    // Works on a copy in the current folder, so the bundled song is only read.
    ASSERT_EQ(std::system(("cp '" + original + "' .").c_str()), 0);
    struct stat before {
    }, after{};
    ASSERT_EQ(stat("funk.kvp", &before), 0);
    // Each character is one key: f opens the File menu, l loads, Enter takes the highlighted file;
    // then f and s save it.
    for (const char* keys : {"fl\r", "fs"})
        for (const char* k = keys; *k; ++k) terminal.type(keyForChar(*k), kMillisecond);
    runScript();
    // The name, the tempo and the pattern name show that the load took place. The copy equals the
    // original from the start, so comparing bytes would pass even if no key had worked.
    EXPECT_STREQ(program.document.file.currentFileName, "funk.kvp");
    EXPECT_EQ(program.document.file.modifiedMarker, ' ');
    EXPECT_EQ(document().tempo, 96);
    EXPECT_STREQ(document().patternNames[3], "Clap section");
    EXPECT_EQ(testing::readBytes("funk.kvp"), testing::readBytes(original));
    ASSERT_EQ(stat("funk.kvp", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // written anew, not left alone
}

}  // namespace
}  // namespace kv
