#include "host/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/restore_steps.h"

namespace kv {

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
constexpr int kWatchedCount = sizeof kWatched / sizeof kWatched[0];

volatile sig_atomic_t pipeWriteFd = -1;
struct sigaction previous[kWatchedCount];

void onSignal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds wake-ups enough; the byte may be lost then.
    if (pipeWriteFd >= 0) (void)!write(pipeWriteFd, &number, 1);
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher() {
    int fds[2];
    if (pipeWriteFd >= 0 || pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    readFd_ = fds[0];
    pipeWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;  // the pipe wakes the wait; other calls just go on
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i], &action, &previous[i]);
}

SignalWatcher::~SignalWatcher() {
    if (readFd_ < 0) return;
    for (int i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i], &previous[i], nullptr);
    int writeFd = pipeWriteFd;
    pipeWriteFd = -1;
    close(writeFd);
    close(readFd_);
}

void SignalWatcher::service(Nanos, bool readable, bool) {
    if (!readable || readFd_ < 0) return;
    unsigned char numbers[64];
    ssize_t n;
    while ((n = read(readFd_, numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) {
            int signal = numbers[i];
            if (signal == SIGWINCH) {
                if (onResize_) onResize_();
                continue;
            }
            if (onTermination_) {
                onTermination_(signal);
                continue;
            }
            runRestoreSteps();
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            sigaction(signal, &byDefault, nullptr);
            raise(signal);
        }
    }
}

}  // namespace kv
