#pragma once
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace kv {

// What is left to do for an undo step when the program crashes: async-signal-safe calls only, on
// data prepared beforehand. The terminal modes go back with tcsetattr, and the reset sequences
// (leave the alternate screen, show the cursor, plain attributes) are written as they are.
struct CrashRestore {
    int fd = -1;  // the terminal; -1: nothing to do
    bool hasMode = false;
    termios mode{};
    char text[128] = {};
    size_t textLength = 0;

    /// Sets the bytes to write, cut to the room there is.
    void setText(std::string_view bytes);
};

// Changes the program makes outside itself (the terminal's modes, its screen) are undone by a
// stack of steps, run last in, first out on every ending: a normal return from main, std::exit,
// a signal that ends the program, and a crash (there only the CrashRestore part).

/// Pushes an undo step; its handle is for runRestoreStep. The first push installs the crash
/// handlers and the run at exit.
int pushRestoreStep(std::function<void()> undo, const CrashRestore& crash = {});
/// Runs one step now, unless it ran already; it leaves the stack.
void runRestoreStep(int handle);
/// Runs every step still on the stack, newest first.
void runRestoreSteps();

/// The crash signals whose handler restores, then re-raises with the default action.
inline constexpr int kCrashSignalCount = 5;
/// The crash signals themselves.
extern const int kCrashSignals[kCrashSignalCount];

}  // namespace kv
