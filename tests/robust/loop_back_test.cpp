// The real program on a cable that sends back every byte it carries, as a through port or a
// cable plugged back into its own interface does: an audition, the thru and a recording each
// send a bounded stream, and the recording stores none of its own notes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The far end of the cable: every byte the program sends is counted and written back.
struct EchoingCable {
    robust::MidiPty pty;
    std::atomic<size_t> carried{0};
    std::atomic<bool> running{true};
    std::thread echo{[this] {
        while (running) {
            std::vector<uint8_t> got = pty.drain(20);
            carried += got.size();
            pty.send(got);
        }
    }};
    ~EchoingCable() {
        running = false;
        echo.join();
    }
};

TEST(LoopBack, TheProgramNeverPassesOnWhatItSentItself) {
    TemporaryFolder folder;
    for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
        fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
    const std::string song = robust::fileText(folder.path / "rock.kvp");
    EchoingCable cable;
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi", "raw:" + cable.pty.path}));
    ASSERT_TRUE(session.waitFor("Press any key"));
    session.type(" ");
    for (const char* key : {"f", "l", "\r"}) session.type(key);

    session.type("\x1bOQ");  // F2: the audition, note-on and note-off
    session.pause(600);
    EXPECT_EQ(cable.carried, 6u) << "the audition came back and was sent again";

    cable.carried = 0;
    cable.pty.send({0x99, 0x2A, 0x50});  // a player's note: the thru echoes it once
    session.pause(600);
    EXPECT_EQ(cable.carried, 3u);

    cable.carried = 0;
    session.type("r", 300);
    session.pause(3000);  // the count-in and a second or so of steps
    session.type(" ");
    const size_t recorded = cable.carried;
    // The steps and the count-in only: a program that hears itself sends hundreds of kilobytes.
    EXPECT_GT(recorded, 24u);
    EXPECT_LT(recorded, 8000u);
    session.pause(600);
    EXPECT_EQ(cable.carried, recorded) << "the output went on after the recording";

    session.type("f");
    session.type("s");  // saved under its own name: the recording stored nothing
    EXPECT_EQ(robust::fileText(folder.path / "rock.kvp"), song);
    session.type("f");
    session.type("q");
    int status = session.waitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kv
