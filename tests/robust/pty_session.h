#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv::robust {

/// The text of a file, empty when there is none.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A pseudo-terminal that stands for a MIDI cable: the program opens the slave by its path, the
// test holds the master and a slave of its own, so it can look at the slave's modes afterwards.
struct MidiPty {
    int master = -1;
    int slave = -1;
    std::string path;

    MidiPty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        path = ttyname(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~MidiPty() {
        closeMaster();
        if (slave >= 0) close(slave);
    }
    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    /// True while the slave is in the line discipline's cooked mode, as a program leaves it.
    bool cooked() const {
        termios mode{};
        return tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ICANON);
    }
    /// Writes bytes into the program's MIDI input.
    void send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    /// Reads what the program sent, for at most a while.
    std::vector<uint8_t> drain(int milliseconds = 0) {
        std::vector<uint8_t> got;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, milliseconds) <= 0) return got;
            uint8_t buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return got;
            got.insert(got.end(), buffer, buffer + n);
        }
    }
};

// The real program on a pseudo-terminal of 80 x 25, in a folder, with its standard error in a
// file. The test types into the master and reads what the program draws.
struct PtySession {
    int master = -1;
    int slave = -1;  // the test's own hold on the terminal, to read its modes at the end
    pid_t pid = -1;
    std::string output;
    std::filesystem::path errorFile;
    termios original{};
    rusage usage{};
    std::string locale = "C.UTF-8";  // LANG and LC_ALL of the program

    /// Starts the binary with arguments in a folder. With controllingTerminal false the program
    /// runs in a session of its own without one, so closing the master gives it EIO and no
    /// SIGHUP.
    bool start(const std::filesystem::path& folder, const std::vector<std::string>& args,
               bool controllingTerminal = true) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
        tcgetattr(slave, &original);
        errorFile = folder / "stderr.txt";
        pid = fork();
        if (pid == 0) {
            setsid();
            int tty = open(ttyname(slave), O_RDWR | (controllingTerminal ? 0 : O_NOCTTY));
            if (controllingTerminal) ioctl(tty, TIOCSCTTY, 0);
            int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            if (chdir(folder.c_str()) != 0) _exit(120);
            setenv("TERM", "xterm", 1);
            setenv("LANG", locale.c_str(), 1);
            setenv("LC_ALL", locale.c_str(), 1);
            unsetenv("KOLVANE_MIDI");
            std::vector<char*> argv{const_cast<char*>(KOLVANE_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KOLVANE_BINARY, argv.data());
            _exit(121);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return pid > 0;
    }
    ~PtySession() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    /// Reads the program's output until it has been quiet for a while (or a limit passes).
    void settle(int quietMilliseconds = 250, int limitMilliseconds = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
        while (master >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, quietMilliseconds) <= 0) return;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    /// Reads the program's output for a time, drawn or not.
    void pause(int milliseconds) { settle(milliseconds, milliseconds); }
    /// Types bytes, then lets the program draw: waits for its first output (a busy machine may
    /// be slow), then until it is quiet (for at most a while: playback draws on).
    void type(const std::string& bytes, int limitMilliseconds = 5000) {
        (void)!write(master, bytes.data(), bytes.size());
        awaitOutput();
        settle(250, limitMilliseconds);
    }
    /// Waits until the output holds a text, for at most a while; true when it came.
    bool waitFor(const std::string& text, int limitMilliseconds = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) return false;
            settle(20, 100);
        }
        return true;
    }
    /// Waits up to two seconds for the next output.
    void awaitOutput() {
        if (master < 0) return;
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 2000);
    }
    /// Closes the terminal's master: the terminal goes away under the program.
    void hangUp() {
        close(master);
        master = -1;
    }
    /// Waits for the program to end; its wait status, or -1 when it did not end in time (it is
    /// killed then).
    int waitExit(int limitMilliseconds = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
        for (;;) {
            settle(20, 100);
            int status = 0;
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                pid = -1;
                settle(20, 500);
                return status;
            }
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
                return -1;
            }
        }
    }
    /// CPU seconds the program used.
    double cpuSeconds() const {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    /// True when the terminal's modes are as they were before the program took it over.
    bool restored() const {
        termios now{};
        if (tcgetattr(slave, &now) != 0) return false;
        return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag &&
               now.c_oflag == original.c_oflag;
    }
    /// What the program wrote on standard error.
    std::string errors() const { return fileText(errorFile); }
};

}  // namespace kv::robust
