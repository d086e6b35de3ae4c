#pragma once
#include <deque>
#include <initializer_list>
#include <optional>
#include <vector>

#include "host/clock.h"
#include "host/terminal/terminal.h"

namespace kv {

// The test terminal: shows nothing and takes its keys from a script. A scripted key arrives while
// the program waits, once its delay after the previous arrival has passed on the clock, so keys
// are never "typed ahead" unless the script says so.
class ScriptTerminal : public Terminal {
  public:
    /// Adds a key that arrives `delay` after the previous one.
    void type(KeyCode key, Nanos delay = 0);
    /// Adds the keys of a text, each with its US keyboard scan code.
    void typeText(const char* text, Nanos delay = 0);
    /// Adds the keys of a text that arrive all at once, as a paste or a fast burst does.
    void typeBurst(const char* text, Nanos delay = 0);
    /// Adds keys that arrive all at once, `delay` after the previous key.
    void typeTogether(std::initializer_list<KeyCode> keys, Nanos delay = 0);
    /// Makes the window too small to show the screen (true) or large enough again, `delay` after
    /// the previous key or change; keys that arrive while it is too small go through the
    /// hidden-key rule.
    void resize(bool tooSmall, Nanos delay = 0);
    /// Adds a key that is already waiting, as if typed before the program asked.
    void typeAhead(KeyCode key) { ready_.push_back(key); }
    /// Number of scripted keys that have not arrived yet.
    size_t keysLeft() const { return script_.size(); }
    /// The last image presented.
    const ScreenImage& shown() const { return shown_; }
    /// How many times present was called.
    int presentCount() const { return presents_; }

    void present(const ScreenImage& image) override;
    bool keyReady() const override { return !ready_.empty(); }
    KeyCode takeKey() override;
    void discardTypedAhead() override { ready_.clear(); }
    void beep() override { ++beeps_; }
    bool gone() const override { return ready_.empty() && script_.empty(); }
    void restore() override {}
    void setAwaitingKey(bool awaiting) override { awaiting_ = awaiting; }
    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    /// Bells sounded so far.
    int beeps() const { return beeps_; }

  private:
    struct Entry {
        KeyCode key;
        Nanos delay;
        bool withPrevious = false;     // arrives in the same wake-up as the key before it
        std::optional<bool> tooSmall;  // a change of the window's size instead of a key
    };
    void arrive(KeyCode key);
    bool tooSmall_ = false;
    std::deque<Entry> script_;
    std::deque<KeyCode> ready_;
    Nanos lastArrival_ = 0;
    bool awaiting_ = false;
    ScreenImage shown_;
    int presents_ = 0;
    int beeps_ = 0;
};

}  // namespace kv
