#pragma once
#include <cstdint>

#include "ui/console_screen.h"

namespace kv {

// The note on the bottom line while steps sound late because the MIDI device takes their bytes
// more slowly than they come (a cable too slow for a dense pattern at a high tempo). It comes
// once when steps start to be late and goes when they have been on time for a while or the run
// ends. It uses only cells the main screen leaves blank and gives them back as they were.
class DelayNotice {
  public:
    static constexpr const char* kText = "Steps late (MIDI)";
    static constexpr int kColumn = 48;  // on line 25, between the program's name and the file's

    explicit DelayNotice(ConsoleScreen& console) : console_(console) {}
    ~DelayNotice() { clear(); }
    DelayNotice(const DelayNotice&) = delete;
    DelayNotice& operator=(const DelayNotice&) = delete;

    /// A step began to sound, late or on time.
    void step(bool delayed);
    /// Takes the note away, if it is shown.
    void clear();
    /// True while the note is shown.
    bool shown() const { return shown_; }

  private:
    static constexpr int kLength = 17;
    static constexpr int kOnTimeToClear = 16;  // steps on time in a row before it goes

    ConsoleScreen& console_;
    bool shown_ = false;
    int onTime_ = 0;
    uint8_t under_[2 * kLength] = {};
};

}  // namespace kv
