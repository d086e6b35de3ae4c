// The MIDI device going away under the running program, idle, while playing, auditioning and
// recording: no hang, no spin, no crash; the next run reopens a device that came back and says
// so when it is still gone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kF1 = "\x1bOP";  // play the pattern
constexpr const char* kF2 = "\x1bOQ";  // audition the row
constexpr const char* kGone = "MIDI device is gone!";

struct DeviceLoss : ::testing::Test {
    TemporaryFolder folder;
    robust::PtySession session;

    void SetUp() override {
        for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
            fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
    }
    void start(const std::string& device) {
        ASSERT_TRUE(session.start(folder.path, {"--midi", device}));
        ASSERT_TRUE(session.waitFor("Press any key"));
        session.type(" ");
        for (const char* key : {"f", "l", "\r"}) session.type(key);  // a song with hits
    }
    /// Quits (letting unsaved changes go); the program must still answer its keys.
    void quit() {
        session.type("f");
        session.type("q");
        if (session.output.find("File not saved") != std::string::npos) session.type("y");
        int status = session.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
};

TEST_F(DeviceLoss, AClosedPseudoTerminalIsGoneAndSaysSoAtTheNextRun) {
    struct Case {
        const char* what;
        const char* running;  // what runs when the device goes; a space stops it
        int after;            // milliseconds: recording's count-in of four beats comes first
    } cases[] = {{"idle", "", 0}, {"playing", kF1, 600}, {"recording", "r", 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.~PtySession();
        new (&session) robust::PtySession();
        // Through a link, so that reopening after the loss can never reach another pseudo-
        // terminal that took the freed number meanwhile.
        auto midi = std::make_unique<robust::MidiPty>();
        const fs::path link = folder.path / "midi";
        fs::remove(link);
        fs::create_symlink(midi->path, link);
        start("raw:" + link.string());
        session.type(c.running, 300);
        session.pause(c.after);
        midi.reset();  // both ends of the cable gone
        fs::remove(link);
        session.settle(250, 1500);
        if (*c.running) session.type(" ");
        session.type(kF2);  // audition: the message, and a key closes it
        EXPECT_NE(session.output.find(kGone), std::string::npos);
        session.output.clear();
        session.type("j");  // unbound: closes a message, else does nothing
        session.type(kF1);
        EXPECT_NE(session.output.find(kGone), std::string::npos);
        session.type("j");
        session.output.clear();
        quit();
        EXPECT_LT(session.cpuSeconds(), 2.0);
    }
}

// A Unix socket is a cable that can be plugged in again: the next run connects anew.
TEST_F(DeviceLoss, ADeviceThatCameBackIsUsedByTheNextRun) {
    const fs::path path = folder.path / "midi.sock";
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    start("raw:" + path.string());
    auto receive = [](int fd) {  // what comes within a little while
        std::string got;
        for (int i = 0; i < 10; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) return got;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    int first = accept(server, nullptr, nullptr);
    ASSERT_GE(first, 0);
    session.type(kF1, 600);
    EXPECT_FALSE(receive(first).empty());
    close(first);  // unplugged while playing
    session.settle(250, 1000);
    session.type(" ");
    session.type(kF1, 600);  // plugged in again: the program connects anew
    int second = accept(server, nullptr, nullptr);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(receive(second).empty());
    session.type(" ");
    EXPECT_EQ(session.output.find(kGone), std::string::npos);
    quit();
    close(second);
    close(server);
}

}  // namespace
}  // namespace kv
