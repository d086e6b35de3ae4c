#include "host/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/restore_steps.h"

namespace kv {

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
constexpr int kWatchedCount = sizeof kWatched / sizeof kWatched[0];

volatile sig_atomic_t pipeWriteFd = -1;
struct sigaction previous[kWatchedCount];
// Counted in the handler, so a size read after the count was taken is never older than a resize
// the count includes. Never reset: a new watcher counts on, and a count seen before stays stale.
std::atomic<long> resizes{0};
std::atomic<bool> countingResizes{false};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onSignal(int signal) {
    int saved = errno;
    if (signal == SIGWINCH) ++resizes;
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
    // A resize may have come while nobody counted: the count moves on, so no size read before
    // the watcher began holds.
    ++resizes;
    for (int i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i], &action, &previous[i]);
    countingResizes = true;
}

SignalWatcher::~SignalWatcher() {
    if (readFd_ < 0) return;
    countingResizes = false;
    for (int i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i], &previous[i], nullptr);
    int writeFd = pipeWriteFd;
    pipeWriteFd = -1;
    close(writeFd);
    close(readFd_);
}

long resizeSignalCount() {
    return countingResizes ? resizes.load() : -1;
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
