// A JACK server of a test's own, and the programs a test starts beside it (jackd, the JACK
// example clients, the real binary).
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/library_log.h"
#include "support/run_binary.h"

namespace kv {

/// A path in the test's temporary folder that no other test run on the machine takes.
inline std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "kolvane_" + std::to_string(getpid()) + "_" + name;
}

/// Starts a program with its output (both streams) in a file; -1 when it cannot be forked. With
/// `input`, its standard input is a pipe whose writing end `input` receives.
inline pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& output,
                          int* input = nullptr) {
    int fds[2] = {-1, -1};
    if (input && pipe(fds) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test killed by its time-out takes its server with it, so none is left running to
        // crowd out the servers of later tests.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (input) {
            dup2(fds[0], 0);
            ::close(fds[1]);
        }
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        _exit(127);
    }
    if (input) {
        ::close(fds[0]);
        *input = fds[1];
    }
    return pid;
}

/// Ends a started program by its pid (-1 afterwards): SIGTERM, then SIGKILL if it lingers.
inline void stopProgram(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {  // a server may wait for its clients' time-out
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

/// True when a program of that name is on the PATH.
inline bool programOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t from = 0; from <= folders.size();) {
        size_t end = folders.find(':', from);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(from, end - from);
        if (access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0)
            return true;
        from = end + 1;
    }
    return false;
}

// A program started with its standard input on a pipe the test writes, its output in a file;
// ended when it goes out of scope.
struct Spawned {
    pid_t pid = -1;
    int input = -1;

    Spawned(const std::vector<std::string>& argv, const std::string& output, bool piped) {
        pid = spawnProgram(argv, output, piped ? &input : nullptr);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    /// Sends a line to the program's standard input.
    void say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    /// Ends it: its input closes, then SIGTERM, then SIGKILL if it lingers.
    void end() {
        if (input >= 0) ::close(input);
        input = -1;
        stopProgram(pid);
    }
    ~Spawned() { end(); }
};

// A JACK server of the test's own: the dummy backend in 256-frame periods at 48 kHz, named after
// the test and the process, and the default server of every client the test opens. It runs with
// real-time scheduling where the machine grants it (and without where not): on a busy machine a
// server without it wakes late, and its estimate of each frame's moment follows the late
// wake-ups by several frames, which moves every client's placement with it. `start` waits
// until it answers a client, the watcher, which the test may use; a test on a machine without
// jackd is skipped with that reason.
class JackTestServer {
  public:
    static constexpr int kRate = 48000, kPeriod = 256;

    std::string name;
    std::string log = tempPath("jackd.log");
    pid_t pid = -1;
    jack_client_t* watcher = nullptr;  // a client of the test's own, active while the server runs

    JackTestServer() {
        routeJackLogs();
        // One name per test: the server registry has few places, and a server that did not end
        // cleanly leaves its place to the next one of the same name. The process id keeps two
        // test runs on one machine off each other's server.
        name = std::string("kolvane-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~JackTestServer() {
        stop();
        unlink(log.c_str());
    }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    /// Starts the server (again, after `stop`) and opens the watcher on it; `prepare` is given
    /// the watcher before it is activated, for its callbacks. Fails the test with the server's
    /// log when it does not answer; skips it when jackd is not installed. Use in SetUp or with
    /// ASSERT_NO_FATAL_FAILURE, as it reports with gtest's fatal assertions.
    void start(const std::function<void(jack_client_t*)>& prepare = {}) {
        if (!programOnPath("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        closeWatcher();
        pid = spawnProgram({"jackd", "--realtime", "-n", name, "-d", "dummy", "-r",
                            std::to_string(kRate), "-p", std::to_string(kPeriod)},
                           log);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 250; ++i) {
            watcher = jack_client_open("kolvane-watcher", JackNoStartServer, nullptr);
            if (watcher) {
                if (prepare) prepare(watcher);
                jack_activate(watcher);
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(20'000);
        }
        FAIL() << "jackd did not start:\n" << fileText(log);
    }
    /// Closes the watcher and ends the server. A test that takes the server away under its
    /// clients ends only the server, with `stopProgram(pid)`.
    void stop() {
        closeWatcher();
        stopProgram(pid);
    }

  private:
    void closeWatcher() {
        if (watcher) jack_client_close(watcher);
        watcher = nullptr;
    }
};

}  // namespace kv
