// A FIFO where the program opens a file by name: nothing waits for a writer or a reader that
// never comes. The program says the file cannot be used, goes on, and a signal still ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsert = "\x1b[2~";

TEST(FifoNames, NoNameThatIsAFifoHangsTheProgram) {
    const std::vector<std::string> none{"--midi", "none"};
    struct Case {
        const char* fifo;
        std::vector<std::string> args;
        std::vector<std::string> keys;  // typed one at a time after the start screen
        const char* shows;              // on the screen, in time
        const char* saysOnExit;         // on standard error after the signal
    } cases[] = {
        {"kv.cfg", none, {}, "Configuration file not present!", "kv.cfg cannot be read"},
        {"kv2.lgo", none, {}, "File not found!", ""},
        {"x.kvp", none, {"f", "a", "x", "\r"}, "Could not write the file!", ""},
        {"x.mid", none, {"f", "l", "\r", "f", "m", "x", "\r"}, "Could not write the file!", ""},
        {"x.kbr", none, {"i", "s", "x", "\r"}, "Could not write the file!", ""},
        {"rock.save.kvp", none, {"f", "l", "\r", kInsert}, "rock.kvp", "saved in rock.save1.kvp"},
        {"x.wav", {"--midi", "synth:x.wav"}, {}, "MPU not present!", "x.wav: it is not a regular"},
        {"x.sf2",
         {"--midi", "synth", "--soundfont", "x.sf2"},
         {},
         "MPU not present!",
         "x.sf2: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        TemporaryFolder folder;
        for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
            if (std::string(name) != c.fifo)
                fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
        ASSERT_EQ(mkfifo((folder.path / c.fifo).c_str(), 0644), 0);
        robust::PtySession session;
        ASSERT_TRUE(session.start(folder.path, c.args));
        if (!c.keys.empty()) {
            ASSERT_TRUE(session.waitFor("Press any key", 5000));
            session.type(" ");
        }
        for (const std::string& key : c.keys) session.type(key);
        EXPECT_TRUE(session.waitFor(c.shows, 5000)) << "the program hangs";
        kill(session.pid, SIGTERM);
        int status = session.waitExit(5000);
        ASSERT_TRUE(WIFEXITED(status)) << "SIGTERM did not end it";
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_NE(session.errors().find(c.saysOnExit), std::string::npos) << session.errors();
        EXPECT_TRUE(session.restored());
        EXPECT_EQ(fs::status(folder.path / c.fifo).type(), fs::file_type::fifo);
    }
}

// A FIFO as the MIDI device gives back what the program writes into it, so it is output only:
// playback reaches whoever reads it, and recording, with nothing to hear, says so instead of
// recording its own count-in at full speed.
TEST(FifoDevice, PlaysIntoItAndRecordingSaysThereIsNoInput) {
    TemporaryFolder folder;
    for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
        fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
    const fs::path fifo = folder.path / "midi.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi", "raw:" + fifo.string()}));
    ASSERT_TRUE(session.waitFor("Press any key"));
    for (const char* key : {" ", "f", "l", "\r", "r"}) session.type(key);
    EXPECT_TRUE(session.waitFor("No MIDI input!", 3000));
    session.pause(1000);  // a count-in and a recording would run now
    session.type(" ");
    uint8_t buffer[65536];
    while (read(reader, buffer, sizeof buffer) > 0) {
    }
    session.type("\x1bOP", 500);  // F1 plays into the FIFO
    session.type(" ");
    const ssize_t played = read(reader, buffer, sizeof buffer);
    ASSERT_GT(played, 0);
    EXPECT_EQ(buffer[0], 0xB9);  // a step begins with its all-notes-off
    // The live loop's overdub has nothing to hear either.
    session.type(" ", 300);
    session.output.clear();
    session.type("r");
    EXPECT_TRUE(session.waitFor("No MIDI input!", 3000));
    session.type(" ");  // the message goes; the loop plays on
    session.type(" ");  // and stops
    for (const char* key : {"f", "a", "after", "\r", "f", "q"}) session.type(key);
    int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(robust::fileText(folder.path / "after.kvp"),
              robust::fileText(folder.path / "rock.kvp"))
        << "the pattern changed";
    EXPECT_LT(session.cpuSeconds(), 1.0);
    close(reader);
}

}  // namespace
}  // namespace kv
