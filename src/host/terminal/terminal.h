#pragma once
#include <functional>

#include "host/event_source.h"
#include "host/terminal/key_code.h"
#include "host/terminal/screen_image.h"

namespace kv {

// The keyboard and display of the host, as the program needs them: a screen of cells to show and
// PC key codes to read. Real terminals and the test terminal implement it.
class Terminal : public EventSource {
  public:
    /// Shows the screen; only what changed since the last call needs to be sent.
    virtual void present(const ScreenImage& image) = 0;
    /// True when a decoded key waits.
    virtual bool keyReady() const = 0;
    /// Takes the oldest waiting key; only called when keyReady is true.
    virtual KeyCode takeKey() = 0;
    /// Drops every key typed so far, decoded or still waiting to be read.
    virtual void discardTypedAhead() = 0;
    /// Sounds the bell.
    virtual void beep() = 0;
    /// True once the terminal is gone (end of input, hang-up): no key will ever come.
    virtual bool gone() const = 0;
    /// Gives the terminal back in the state the program found it in.
    virtual void restore() = 0;
    /// Tells whether the program is now waiting for or testing for a key; the test terminal hands
    /// out its scripted keys only then, as a user would type them when asked.
    virtual void setAwaitingKey(bool) {}

    /// Says what becomes of each key that arrives while the terminal cannot show the screen (it
    /// is too small): asked as the key arrives, true keeps it to be read, false drops it. None:
    /// every such key is dropped, so that nothing is edited unseen or replayed later.
    void setHiddenKeyRule(std::function<bool(KeyCode)> rule) { hiddenKeyRule_ = std::move(rule); }

  protected:
    /// True when a key that arrived while the screen cannot be shown is to be kept.
    bool keptWhileHidden(KeyCode key) const { return hiddenKeyRule_ && hiddenKeyRule_(key); }

  private:
    std::function<bool(KeyCode)> hiddenKeyRule_;
};

}  // namespace kv
