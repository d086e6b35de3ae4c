/*
 * Keeps a fixed array of undo steps that is used as a stack. Pushing fills a slot and marks it
 * live; running a step clears the mark, calls its undo function and trims finished slots off the
 * top. On a crash the handler walks the same slots but touches only their prepared CrashRestore
 * data, never the std::function.
 */
#include "host/restore_steps.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv {

const int kCrashSignals[kCrashSignalCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

namespace {

constexpr int kMaxSteps = 16;

struct Step {
    std::function<void()> undo;
    CrashRestore crash;
    std::atomic<bool> live{false};  // read by the crash handler
};

Step steps[kMaxSteps];
std::atomic<int> stepCount{0};
volatile sig_atomic_t crashing = 0;

// Room for the handler when the crash is a stack overflow.
alignas(16) char crashStack[64 * 1024];

void writeAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

void onCrash(int signal) {
    // A different crash signal raised during the restore enters here again; the flag sends it
    // straight to the default action.
    if (!crashing) {
        crashing = 1;
        for (int i = stepCount.load() - 1; i >= 0; --i) {
            if (!steps[i].live.load()) continue;
            const CrashRestore& c = steps[i].crash;
            if (c.fd < 0) continue;
            if (c.hasMode) tcsetattr(c.fd, TCSANOW, &c.mode);
            writeAll(c.fd, c.text, c.textLength);
        }
    }
    // Default action on return: the crash is reported as it would have been without us.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending until onCrash
    // returns.
    raise(signal);
}

void installCrashHandlers() {
    stack_t alternate{};
    alternate.ss_sp = crashStack;
    alternate.ss_size = sizeof crashStack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : kCrashSignals) sigaction(s, &action, nullptr);
}

}  // namespace

// Text beyond 128 bytes is cut and no terminator is added; textLength alone marks the end.
void CrashRestore::setText(std::string_view bytes) {
    textLength = std::min(bytes.size(), sizeof text);
    std::memcpy(text, bytes.data(), textLength);
}

int pushRestoreStep(std::function<void()> undo, const CrashRestore& crash) {
    static const bool once = [] {
        installCrashHandlers();
        std::atexit(runRestoreSteps);
        return true;
    }();
    (void)once;
    int n = stepCount.load();
    // With all 16 slots taken nothing is stored, and runRestoreStep ignores the -1.
    if (n == kMaxSteps) return -1;
    steps[n].undo = std::move(undo);
    steps[n].crash = crash;
    // Goes live only once undo and crash are filled, and is counted last, so a crash in between
    // never finds a half-written step.
    steps[n].live.store(true);
    stepCount.store(n + 1);
    return n;
}

// Steps may finish out of order. With 0, 1 and 2 live, finishing 1 leaves the count at 3;
// finishing 2 then drops it to 1.
void runRestoreStep(int handle) {
    if (handle < 0 || handle >= kMaxSteps) return;
    Step& step = steps[handle];
    // Cleared before the undo runs, so a nested or repeated call cannot run it twice.
    if (!step.live.exchange(false)) return;
    std::function<void()> undo = std::move(step.undo);
    step.undo = nullptr;
    if (undo) undo();
    // Drop finished steps from the top, so the stack does not grow with open/close cycles.
    int n = stepCount.load();
    while (n > 0 && !steps[n - 1].live.load()) --n;
    stepCount.store(n);
}

void runRestoreSteps() {
    for (int i = stepCount.load() - 1; i >= 0; --i) runRestoreStep(i);
}

}  // namespace kv
