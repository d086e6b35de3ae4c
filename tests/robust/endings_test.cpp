// How the real program ends when it is told to from outside or loses its terminal: the terminal
// and the MIDI device given back, unsaved changes saved beside the song, a non-zero exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/emergency_save.h"
#include "files/pattern_file.h"
#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using robust::fileText;

constexpr const char* kInsert = "\x1b[2~";     // toggles the hit under the cursor: a change
constexpr const char* kRmcup = "\x1b[?1049l";  // xterm leaves the alternate screen

struct Endings : ::testing::Test {
    TemporaryFolder folder;
    robust::MidiPty midi;
    std::unique_ptr<robust::PtySession> owned = std::make_unique<robust::PtySession>();
    robust::PtySession& session() { return *owned; }

    void SetUp() override {
        for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
            fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
        ASSERT_FALSE(midi.path.empty());
    }
    /// Starts the program and passes its start screen.
    void start(bool controllingTerminal = true) {
        ASSERT_TRUE(
            session().start(folder.path, {"--midi", "raw:" + midi.path}, controllingTerminal));
        ASSERT_TRUE(session().waitFor("Press any key"));
        session().type(" ");
    }
    /// A new session for the next case.
    void renew() { owned = std::make_unique<robust::PtySession>(); }
    /// File > load, the first file.
    void loadRock() {
        for (const char* key : {"f", "l", "\r"})
            session().type(key);  // one at a time: no typing ahead
    }
    std::string rock() const { return fileText(folder.path / "rock.kvp"); }
};

TEST_F(Endings, ASignalSavesTheChangesBesideTheSongAndGivesEverythingBack) {
    for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(folder.path / "rock.save.kvp");
        renew();
        start();
        loadRock();
        session().type(kInsert);
        EXPECT_FALSE(midi.cooked());  // the device is in raw mode while the program has it
        kill(session().pid, signal);
        int status = session().waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::string saved = fileText(folder.path / "rock.save.kvp");
        EXPECT_EQ(saved.size(), kPatternFileSize);
        EXPECT_NE(saved, rock());  // the change is in it
        EXPECT_NE(session().errors().find("rock.save.kvp"), std::string::npos)
            << session().errors();
        EXPECT_TRUE(session().restored());
        EXPECT_NE(session().output.rfind(kRmcup), std::string::npos);
        EXPECT_NE(session().output.find("Kolvane 2.00 has terminated."), std::string::npos);
        EXPECT_TRUE(midi.cooked());  // released through its own close, modes given back
    }
}

// The rescue is a save like any other: a mute is kept in the groove block after the song.
TEST_F(Endings, TheRescueKeepsTheGroove) {
    start();
    loadRock();
    session().type("m");  // the row of the top grid line, row 13
    kill(session().pid, SIGTERM);
    int status = session().waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    const std::string saved = fileText(folder.path / "rock.save.kvp");
    EXPECT_EQ(saved.size(), kPatternFileSize + kGrooveBlockSize);
    EXPECT_EQ(saved.substr(0, kPatternFileSize), rock());
    SongDocument rescued;
    GrooveRead groove = GrooveRead::None;
    ASSERT_EQ(readPatternFile(rescued, (folder.path / "rock.save.kvp").string(), &groove),
              FileOutcome::Loaded);
    EXPECT_EQ(groove, GrooveRead::Read);
    EXPECT_TRUE(rescued.rowSound[13].muted);
}

TEST_F(Endings, AnUnnamedSongIsSavedUnderAFreeName) {
    std::ofstream(folder.path / "kolvane.save.kvp") << "an older rescue";
    start();
    session().type(kInsert);
    kill(session().pid, SIGTERM);
    int status = session().waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(fileText(folder.path / "kolvane.save.kvp"), "an older rescue");
    EXPECT_EQ(fileText(folder.path / "kolvane.save1.kvp").size(), kPatternFileSize);
    EXPECT_NE(session().errors().find("kolvane.save1.kvp"), std::string::npos);
}

// A name as long as the folder allows: File > save replaces it, and the rescue, which cannot
// add ".save" to it, takes a short name in the same folder.
TEST_F(Endings, ASongWithTheLongestNameIsSavedAndRescued) {
    const std::string name = std::string(251, 'n') + ".kvp";
    fs::rename(folder.path / "rock.kvp", folder.path / name);
    const std::string before = fileText(folder.path / name);
    start();
    loadRock();  // the only song there
    session().type(kInsert);
    session().type("f");
    session().type("s");
    const std::string saved = fileText(folder.path / name);
    EXPECT_EQ(saved.size(), kPatternFileSize);
    EXPECT_NE(saved, before) << "File > save did not write the song";
    session().type(kInsert);
    kill(session().pid, SIGTERM);
    int status = session().waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const std::string rescued = fileText(folder.path / "kolvane.save.kvp");
    EXPECT_EQ(rescued.size(), kPatternFileSize);
    EXPECT_NE(rescued, saved);
    EXPECT_NE(session().errors().find("saved in kolvane.save.kvp"), std::string::npos)
        << session().errors();
}

// The song's folder is gone (as good as read-only, even to root) and there is no HOME: the
// changes go to $TMPDIR, and the message says where.
TEST_F(Endings, WithNoFolderAndNoHomeTheChangesGoToTheTemporaryFolder) {
    char spareName[] = "/tmp/kolvane-spare-XXXXXX";
    const fs::path spare = mkdtemp(spareName);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    unsetenv("HOME");
    setenv("TMPDIR", spare.c_str(), 1);
    start();
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    tmpdir.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", tmpdir.c_str(), 1);
    loadRock();
    session().type(kInsert);
    // Its standard error is a file in the folder: kept open to be read once the folder is gone.
    std::ifstream errors(folder.path / "stderr.txt");
    fs::remove_all(folder.path);
    kill(session().pid, SIGTERM);
    int status = session().waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const fs::path rescue = spare / "kolvane.save.kvp";
    EXPECT_EQ(fileText(rescue).size(), kPatternFileSize);
    std::stringstream said;
    said << errors.rdbuf();
    EXPECT_NE(said.str().find("saved in " + rescue.string()), std::string::npos) << said.str();
    fs::remove_all(spare);
}

TEST_F(Endings, NothingUnsavedMeansNoSave) {
    start();
    loadRock();
    kill(session().pid, SIGTERM);
    int status = session().waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(folder.path / "rock.save.kvp"));
    EXPECT_EQ(session().errors().find("saved"), std::string::npos) << session().errors();
    EXPECT_TRUE(session().restored());
}

// The terminal goes away idle, while playing and while recording: with a controlling terminal
// the program gets SIGHUP, without one its reads end (EIO); either way it saves and ends
// without spinning.
TEST_F(Endings, TheTerminalGoingAwayEndsTheProgramWithTheSongSaved) {
    struct Case {
        const char* what;
        bool controllingTerminal;
        const char* keys;  // what runs when the terminal goes
        int exitCode;      // the hang-up comes as SIGHUP or as the end of input, whichever is first
    } cases[] = {
        {"idle, hang-up", true, "", 0},
        {"idle, end of input", false, "", 1},
        {"playing, end of input", false, "\x1bOP", 1},
        {"recording, end of input", false, "r", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder.path / "rock.save.kvp");
        renew();
        start(c.controllingTerminal);
        loadRock();
        session().type(kInsert);
        session().type(c.keys, 600);
        session().hangUp();
        int status = session().waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (c.exitCode == 0)
            EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 128 + SIGHUP);
        else
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(fileText(folder.path / "rock.save.kvp").size(), kPatternFileSize);
        EXPECT_NE(session().errors().find("rock.save.kvp"), std::string::npos)
            << session().errors();
        EXPECT_LT(session().cpuSeconds(), 2.0);  // it did not spin on the dead terminal
        EXPECT_TRUE(midi.cooked());
    }
}

TEST_F(Endings, ACrashRestoresTheTerminalAndDiesOfItsSignal) {
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
        SCOPED_TRACE(strsignal(signal));
        renew();
        start();
        kill(session().pid, signal);
        int status = session().waitExit();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(session().restored());
        EXPECT_NE(session().output.rfind(kRmcup), std::string::npos);
    }
}

TEST(EmergencySaveName, ComesBesideTheSongAndNeverReplacesAFile) {
    TemporaryFolder folder;
    EXPECT_EQ(emergencySaveName("rock.kvp"), "rock.save.kvp");
    EXPECT_EQ(emergencySaveName("ROCK.KVP"), "ROCK.save.kvp");
    EXPECT_EQ(emergencySaveName("<NONAME>"), "kolvane.save.kvp");
    EXPECT_EQ(emergencySaveName("notes"), "notes.save.kvp");
    EXPECT_EQ(emergencySaveName("songs/rock.kvp"), "songs/rock.save.kvp");
    std::ofstream("rock.save.kvp") << "1";
    std::ofstream("rock.save1.kvp") << "2";
    EXPECT_EQ(emergencySaveName("rock.kvp"), "rock.save2.kvp");
    // A rescue of a rescue goes beside it.
    EXPECT_EQ(emergencySaveName("rock.save.kvp"), "rock.save.save.kvp");
    // Then a short name in the song's folder, then one in home, then one in the temporary
    // folder; a FIFO's name is taken too.
    mkfifo("kolvane.save.kvp", 0644);
    EXPECT_EQ(emergencySaveNames("rock.kvp", "/home/u", "/scratch"),
              (std::vector<std::string>{"rock.save2.kvp", "kolvane.save1.kvp",
                                        "/home/u/kolvane.save.kvp", "/scratch/kolvane.save.kvp"}));
    EXPECT_EQ(emergencySaveNames("songs/a.kvp", nullptr, "/scratch"),
              (std::vector<std::string>{"songs/a.save.kvp", "songs/kolvane.save.kvp",
                                        "/scratch/kolvane.save.kvp"}));
    // Without TMPDIR, /tmp.
    EXPECT_EQ(emergencySaveNames("a.kvp", "", nullptr).back().rfind("/tmp/kolvane.save", 0), 0u);
}

TEST(EmergencySaveName, IsPrintedWithoutControlSequences) {
    EXPECT_EQ(printableName("rock.save.kvp"), "rock.save.kvp");
    EXPECT_EQ(printableName("caf\xc3\xa9.kvp"), "caf\xc3\xa9.kvp");  // UTF-8 stays
    EXPECT_EQ(printableName("a\x1b]0;x\x07.kvp"), "a\\x1B]0;x\\x07.kvp");
    EXPECT_EQ(printableName("\x9b"
                            "2J\xc2\x9b"
                            "2J\xff\x7f"),
              "\\x9B2J\\xC2\\x9B2J\\xFF\\x7F");
}

}  // namespace
}  // namespace kv
