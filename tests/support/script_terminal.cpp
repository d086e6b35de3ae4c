/*
 * Plays a test's scripted keys and window changes to the program as its clock moves on. The typing
 * calls queue entries; wakeTime tells a waiting program when the first one is due, and service
 * then moves its key to the ready queue, from which takeKey hands it out. No queued entry arrives
 * unless setAwaitingKey was last given true.
 */
#include "support/script_terminal.h"

#include <cctype>
#include <cstring>

namespace kv {

void ScriptTerminal::type(KeyCode key, Nanos delay) {
    script_.push_back({key, delay, false, std::nullopt});
}

void ScriptTerminal::resize(bool tooSmall, Nanos delay) {
    script_.push_back({0, delay, false, tooSmall});
}

void ScriptTerminal::typeText(const char* text, Nanos delay) {
    for (const char* p = text; *p; ++p) type(keyForChar(*p), p == text ? delay : 0);
}

void ScriptTerminal::typeBurst(const char* text, Nanos delay) {
    // Only the first key carries the delay; the rest are marked as arriving with it, so one
    // service call delivers them all.
    for (const char* p = text; *p; ++p)
        script_.push_back({keyForChar(*p), p == text ? delay : 0, p != text, std::nullopt});
}

void ScriptTerminal::typeTogether(std::initializer_list<KeyCode> keys, Nanos delay) {
    bool first = true;
    for (KeyCode key : keys) {
        script_.push_back({key, first ? delay : 0, !first, std::nullopt});
        first = false;
    }
}

void ScriptTerminal::present(const ScreenImage& image) {
    shown_ = image;
    ++presents_;
}

KeyCode ScriptTerminal::takeKey() {
    // Call this only while keyReady is true: front and pop_front need a queue that is not empty.
    KeyCode key = ready_.front();
    ready_.pop_front();
    return key;
}

std::optional<Nanos> ScriptTerminal::wakeTime() const {
    if (script_.empty() || !awaiting_) return std::nullopt;
    return lastArrival_ + script_.front().delay;
}

void ScriptTerminal::service(Nanos now, bool, bool) {
    // One key per wake-up: the program sees keys one at a time, as typed.
    if (!awaiting_ || script_.empty() || lastArrival_ + script_.front().delay > now) return;
    // The next delay counts from when this key was due, however late the program looked.
    lastArrival_ += script_.front().delay;
    // A size change uses up the whole wake-up and delivers no key.
    if (script_.front().tooSmall) {
        tooSmall_ = *script_.front().tooSmall;
        script_.pop_front();
        return;
    }
    arrive(script_.front().key);
    script_.pop_front();
    while (!script_.empty() && script_.front().withPrevious) {
        arrive(script_.front().key);
        script_.pop_front();
    }
}

void ScriptTerminal::arrive(KeyCode key) {
    if (!tooSmall_ || keptWhileHidden(key)) ready_.push_back(key);
}

}  // namespace kv
