#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// A child process on a fresh pseudo-terminal (80 x 25, TERM=xterm-256color, a UTF-8 locale),
// for tests of the real terminal backend. The parent reads what the child draws from the master
// side and keeps the slave open, so the terminal's modes can be read after the child has gone.
class PtyChild {
  public:
    // The child's work: gets the slave descriptor and a pipe to report to the parent; returns
    // the child's exit code.
    using Body = std::function<int(int slave, int report)>;

    PtyChild() = default;
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    /// Opens the terminal pair and starts the child; false when that failed.
    bool start(const Body& body, const char* term = "xterm-256color");
    int startColumns = 80, startLines = 25;  // the terminal's size when the child starts
    /// Reads the child's output until it contains needle (after from), or the time is up.
    bool readUntil(std::string_view needle, size_t from = 0, int milliseconds = 5000);
    /// Reads the next report line the child wrote (without the newline); empty at a time-out.
    std::string report(int milliseconds = 5000);
    /// Types bytes into the terminal.
    void type(std::string_view bytes);
    /// Changes the terminal's size (the child gets SIGWINCH).
    void resize(int columns, int lines);
    /// Sends a signal to the child.
    void signal(int number);
    /// Closes the master side: the terminal hangs up.
    void closeMaster() {
        close(master_);
        master_ = -1;
    }
    /// Waits for the child to end, reading its output meanwhile; waitpid's status, -1 at a
    /// time-out (the child is killed then).
    int finish(int milliseconds = 5000);

    /// Everything the child wrote to the terminal so far.
    const std::string& output() const { return output_; }
    /// The modes of the terminal before the child started.
    const termios& modesBefore() const { return before_; }
    /// The modes of the terminal now.
    termios modesNow() const;

  private:
    void pump(int milliseconds);

    int master_ = -1;
    int slave_ = -1;
    int reportRead_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    std::string reports_;
    termios before_{};
};

namespace pty_detail {

inline long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pty_detail

inline PtyChild::~PtyChild() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, reportRead_})
        if (fd >= 0) close(fd);
}

inline bool PtyChild::start(const Body& body, const char* term) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(startLines);
    size.ws_col = static_cast<unsigned short>(startColumns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return false;
    tcgetattr(slave_, &before_);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        close(master_);
        close(pipeFds[0]);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        setenv("TERM", term, 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");
        std::setlocale(LC_ALL, "C.UTF-8");
        _exit(body(slave_, pipeFds[1]));
    }
    close(pipeFds[1]);
    reportRead_ = pipeFds[0];
    return true;
}

inline void PtyChild::pump(int milliseconds) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {reportRead_, POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) return;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
        ssize_t n = read(reportRead_, buffer, sizeof buffer);
        if (n > 0) reports_.append(buffer, static_cast<size_t>(n));
    }
    if ((fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) {
        close(reportRead_);
        reportRead_ = -1;
    }
}

inline bool PtyChild::readUntil(std::string_view needle, size_t from, int milliseconds) {
    long long end = pty_detail::nowMs() + milliseconds;
    while (output_.find(needle, from) == std::string::npos) {
        long long left = end - pty_detail::nowMs();
        if (left <= 0) return false;
        pump(static_cast<int>(left));
    }
    return true;
}

inline std::string PtyChild::report(int milliseconds) {
    long long end = pty_detail::nowMs() + milliseconds;
    size_t newline;
    while ((newline = reports_.find('\n')) == std::string::npos) {
        long long left = end - pty_detail::nowMs();
        if (left <= 0) return {};
        pump(static_cast<int>(left));
    }
    std::string line = reports_.substr(0, newline);
    reports_.erase(0, newline + 1);
    return line;
}

inline void PtyChild::type(std::string_view bytes) {
    (void)!write(master_, bytes.data(), bytes.size());
}

inline void PtyChild::resize(int columns, int lines) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(lines);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

inline void PtyChild::signal(int number) {
    kill(pid_, number);
}

inline int PtyChild::finish(int milliseconds) {
    long long end = pty_detail::nowMs() + milliseconds;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // What the child wrote last is still in the terminal.
            for (size_t before = output_.size() + 1; before != output_.size();) {
                before = output_.size();
                pump(50);
            }
            return status;
        }
        if (pty_detail::nowMs() > end) return -1;
        pump(10);
    }
}

inline termios PtyChild::modesNow() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

/// Writes a report line to the parent (child side).
inline void sendReport(int report, const std::string& line) {
    std::string text = line + "\n";
    (void)!write(report, text.data(), text.size());
}

/// True when two sets of terminal modes agree on everything a program changes.
inline bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

}  // namespace kv
