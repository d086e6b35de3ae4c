#include "host/stop_on_signal.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kv {

namespace {

constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                SIGIO,   SIGPWR,  SIGSYS,  SIGTRAP, SIGSTKFLT};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
constexpr int kMostScratchFiles = 8;
constexpr size_t kLongestPath = 4096;

struct ScratchSlot {
    char path[kLongestPath] = {};
    std::atomic<bool> live{false};  // read by the handler
};
ScratchSlot scratch[kMostScratchFiles];

// The message, prepared before any signal can come.
char messageHead[512];
size_t messageHeadLength = 0;
char messageTail[kLongestPath + 64];
size_t messageTailLength = 0;
char signalNames[kStopSignalCount][16];
size_t signalNameLengths[kStopSignalCount];
struct sigaction previousActions[kStopSignalCount];
bool installed = false;  // by any guard

void writeAll(const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(STDERR_FILENO, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

size_t copyCut(char* into, size_t room, const std::string& text) {
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(into, text.data(), n);
    into[n] = '\0';
    return n;
}

void onStop(int signal) {
    for (ScratchSlot& slot : scratch)
        if (slot.live.load()) unlink(slot.path);
    writeAll(messageHead, messageHeadLength);
    for (int i = 0; i < kStopSignalCount; ++i)
        if (kStopSignals[i] == signal) writeAll(signalNames[i], signalNameLengths[i]);
    writeAll(messageTail, messageTailLength);
    // The default action once the handler returns (the signal is blocked until then), so the
    // exit status is the signal's.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

}  // namespace

bool rememberScratchFile(const std::string& path) {
    if (path.empty() || path.size() >= kLongestPath) return false;
    for (ScratchSlot& slot : scratch) {
        if (slot.live.load()) continue;
        copyCut(slot.path, sizeof slot.path, path);
        slot.live.store(true);
        return true;
    }
    return false;
}

void forgetScratchFile(const std::string& path) {
    for (ScratchSlot& slot : scratch)
        if (slot.live.load() && path == slot.path) slot.live.store(false);
}

StopOnSignal::StopOnSignal(const std::string& head, const std::string& tail) {
    if (installed) return;
    // A progress bar may be on the line: the message starts it afresh.
    const std::string lineStart = isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "";
    messageHeadLength = copyCut(messageHead, sizeof messageHead, lineStart + head);
    messageTailLength = copyCut(messageTail, sizeof messageTail, tail + "\n");
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // One stop at a time: a second signal waits until the first has done its work.
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < kStopSignalCount; ++i) {
        const char* name = sigabbrev_np(kStopSignals[i]);
        signalNameLengths[i] = copyCut(signalNames[i], sizeof signalNames[i],
                                       std::string("SIG") + (name ? name : "?"));
    }
    for (int i = 0; i < kStopSignalCount; ++i) {
        sigaction(kStopSignals[i], nullptr, &previousActions[i]);
        // A signal the caller of the program chose to ignore stays ignored (nohup, a shell's
        // background job).
        if (previousActions[i].sa_handler == SIG_IGN) continue;
        sigaction(kStopSignals[i], &action, nullptr);
    }
    installed = installed_ = true;
}

StopOnSignal::~StopOnSignal() {
    if (!installed_) return;
    for (int i = 0; i < kStopSignalCount; ++i)
        sigaction(kStopSignals[i], &previousActions[i], nullptr);
    installed = false;
}

}  // namespace kv
