// A FIFO where the program opens a file by name: nothing waits for a writer or a reader that
// never comes. The program says the file cannot be used, goes on, and a signal still ends it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
        {"x.sf2", {"--midi", "synth", "--soundfont", "x.sf2"}, {}, "MPU not present!",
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

}  // namespace
}  // namespace kv
