/*
 * Lays a note over the bottom line at the first late step, and puts the saved cells back after 16
 * on-time steps in a row or on clear().
 */
#include "editor/delay_notice.h"

#include <cstring>

namespace kv {

void DelayNotice::step(bool delayed) {
    if (!delayed) {
        if (shown_ && ++onTime_ >= kOnTimeToClear) clear();
        return;
    }
    // A late step restarts the count, even after 15 on time.
    onTime_ = 0;
    if (shown_) return;
    const int right = kColumn + kLength - 1;
    console_.copyFromScreen(kColumn, kScreenLines, right, kScreenLines, under_);
    uint8_t cells[2 * kLength];
    for (int i = 0; i < kLength; ++i) {
        cells[2 * i] = static_cast<uint8_t>(kText[i]);
        // White on the line's own background.
        cells[2 * i + 1] = static_cast<uint8_t>((under_[2 * i + 1] & 0x70) | 0x0F);
    }
    console_.copyToScreen(kColumn, kScreenLines, right, kScreenLines, cells);
    shown_ = true;
}

void DelayNotice::clear() {
    // Until step() has filled under_, there is nothing to put back.
    if (!shown_) return;
    console_.copyToScreen(kColumn, kScreenLines, kColumn + kLength - 1, kScreenLines, under_);
    shown_ = false;
    onTime_ = 0;
}

}  // namespace kv
