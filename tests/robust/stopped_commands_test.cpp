// kolvane render, export and import stopped by a signal, run as the built program: the
// temporary file goes, the old output stays, the message says the work was stopped, and the
// exit status is the signal's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The real binary started in the current folder with standard output and error to files, and
// the limits and temporary folder given.
struct Started {
    pid_t pid = -1;

    Started(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            long fileSizeLimit = -1, const std::string& tmpdir = "") {
        pid = fork();
        if (pid != 0) return;
        int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, 1);
        dup2(errFd, 2);
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // SIGQUIT's default action leaves no core here
        if (fileSizeLimit >= 0) {
            rlimit size{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &size);
        }
        if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KOLVANE_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KOLVANE_BINARY, argv.data());
        _exit(127);
    }
    /// The wait status once it ends.
    int wait() const {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

// The temporary files of a replacement in a folder.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".kvtmp-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// Waits until a file in the folder holds more than a few blocks of sound; false after 20 s.
bool waitForWork(const fs::path& folder, bool hidden) {
    for (int i = 0; i < 2000; ++i) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if ((!hidden || name.rfind(".kvtmp-", 0) == 0) && entry.is_regular_file() &&
                entry.file_size() > 1'000'000)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A song whose one pattern, looped, renders for minutes: tempo 20, a hit on every quarter.
SongDocument longSong() {
    SongDocument song = testing::freshDocument();
    song.tempo = 20;
    song.instruments[0].key = 36;
    for (int s = 0; s < 64; s += 16) song.patterns[0][0][s] = 100;
    song.songVector[0] = '1';
    return song;
}

TEST(StoppedCommands, ASignalDuringARenderRemovesItsTemporaryFileAndSaysSo) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(longSong(), "song.kvp"), FileOutcome::Written);
    const std::string err = "errors.txt";
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
        const std::string name = std::string("SIG") + sigabbrev_np(signal);
        SCOPED_TRACE(name);
        testing::writeBytes("out.wav", {'o', 'l', 'd'});
        Started render(
            {"render", "song.kvp", "out.wav", "--pattern", "1", "--loops", "1000", "--force"},
            "/dev/null", err);
        ASSERT_TRUE(waitForWork(folder.path, true));
        kill(render.pid, signal);
        const int status = render.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(temporaryFiles(folder.path), std::vector<std::string>{});
        EXPECT_EQ(testing::readBytes("out.wav"), (testing::Bytes{'o', 'l', 'd'}));
        EXPECT_NE(fileText(err).find("kolvane render: the render was stopped by " + name +
                                     "; out.wav is as it was"),
                  std::string::npos)
            << fileText(err);
    }
}

// To standard output, the render goes to a scratch file in $TMPDIR first: it goes too.
TEST(StoppedCommands, ASignalDuringARenderToStandardOutputRemovesItsScratchFile) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(longSong(), "song.kvp"), FileOutcome::Written);
    fs::create_directory("scratch");
    const std::string err = "errors.txt";
    Started render({"render", "song.kvp", "-", "--pattern", "1", "--loops", "1000"}, "out.wav", err,
                   -1, (folder.path / "scratch").string());
    ASSERT_TRUE(waitForWork(folder.path / "scratch", false));
    kill(render.pid, SIGTERM);
    const int status = render.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(fs::is_empty("scratch"));
    EXPECT_NE(fileText(err).find("the render was stopped by SIGTERM; standard output did not "
                                 "get the whole file"),
              std::string::npos)
        << fileText(err);
}

// A file size limit stops a write with SIGXFSZ at once: export and import are stopped as the
// render is, whatever their speed.
TEST(StoppedCommands, ExportAndImportStoppedByAFileSizeLimitLeaveNoTemporaryFile) {
    TemporaryFolder folder;
    SongDocument song = longSong();
    // More notes than 1,024 bytes hold.
    for (int row = 1; row < 8; ++row) {
        song.instruments[row].key = static_cast<int16_t>(36 + row);
        for (int s = 0; s < 64; ++s) song.patterns[0][row][s] = 90;
    }
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    ASSERT_EQ(kolvane(folder, "export song.kvp song.mid").exitCode, 0);
    const std::string err = "errors.txt";
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"export", "song.kvp", "out.mid"}, "the export was stopped by SIGXFSZ; no out.mid was"},
        {{"import", "song.mid", "out.kvp"}, "the import was stopped by SIGXFSZ; no out.kvp was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Started command(c.args, "/dev/null", err, 1024);
        const int status = command.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status << ": " << fileText(err);
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(temporaryFiles(folder.path), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(c.args[2]));
        EXPECT_NE(fileText(err).find(c.said), std::string::npos) << fileText(err);
    }
}

}  // namespace
}  // namespace kv
