#pragma once
#include "ui/popup_window.h"

namespace kv {

// The numbered messages by what they say; the number is the message's index.
enum class Message {
    MpuNotPresent = 1,
    ConfigurationMissing = 2,
    FileNotFound = 3,
    TooManyFiles = 4,
    TempoTooLow = 5,
    NoSong = 6,
    ChannelOutOfRange = 9,
    CouldNotWrite = 11,
    DeviceGone = 12,
    NoMidiInput = 13,
    SlashInName = 14,
    // Beside the original's: a song's groove block ignored, a swing or a length refused.
    GrooveUnreadable = 15,
    SwingOutOfRange = 16,
    LengthOutOfRange = 17,
};

// The red box of the numbered messages through which the program reports what the user can
// recover from. Leading blanks are part of the texts.
class MessageBox : public PopupWindow {
  public:
    static constexpr int kMessages = 18;
    /// The texts by number; numbers without a text hold an empty one.
    static const char* const messages[kMessages];

    /// Shows message number and waits for any key; a number without a text shows an empty box.
    void showMessage(ConsoleScreen& console, int number);
};

/// The text of a message number, empty for numbers without one.
const char* messageText(int number);

/// Shows a message in a box of its own and waits for any key.
void showMessage(ConsoleScreen& console, Message message);

}  // namespace kv
