/*
 * Draws a text bar over itself on one line of standard error, using a carriage return instead of a
 * newline. Calls to update drive it, as there is no timer, and finish blanks whatever was drawn.
 */
#include "host/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace kv {

namespace {
constexpr Nanos kShowAfter = kSecond;
constexpr Nanos kRedrawEvery = 100 * kMillisecond;
constexpr int kBarWidth = 30;
}  // namespace

ProgressLine::ProgressLine(std::string label)
    : label_(std::move(label)), start_(clock_.now()), terminal_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::update(double fraction) {
    if (!terminal_) return;
    Nanos now = clock_.now();
    if (now - start_ < kShowAfter || now - lastDrawn_ < kRedrawEvery) return;
    lastDrawn_ = now;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    // Rounds to the nearest cell while the percentage is cut down: 0.99 fills all 30 cells but
    // prints 99%.
    int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, static_cast<int>(fraction * 100));
    std::fflush(stderr);
    shown_ = true;
}

// The 8 extra columns cover " [", "] " and "100%". Clearing shown_ makes the destructor's call
// harmless after an explicit one.
void ProgressLine::finish() {
    if (!shown_) return;
    shown_ = false;
    // Back to the start of the line and blanks over the bar.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kBarWidth + 8, "");
    std::fflush(stderr);
}

}  // namespace kv
