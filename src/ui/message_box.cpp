/*
 * Looks up a numbered text and shows it in a red box until a key is read. The free showMessage
 * turns a Message into its number and runs a temporary MessageBox, which opens, writes, waits and
 * closes in one call.
 */
#include "ui/message_box.h"

namespace kv {

const char* const MessageBox::messages[kMessages] = {
    "",
    "     MPU not present!",
    "Configuration file not present!",
    "      File not found!",
    "  Too many files. (max=50)",
    "Tempo must be greater than 19 !",
    "     No song vector set up!",
    "",
    "",
    "Channel must be in range 1-16",
    "",
    "  Could not write the file!",
    "   MIDI device is gone!",
    "       No MIDI input!",
    "   '/' is not allowed in names!",
    "  Groove settings not readable!",
    "Swing must be in range 50-75",
    "Steps must be in range 1-64",
};

const char* messageText(int number) {
    // Both ends are tested, so -1 and 18 give an empty text instead of an index outside the table.
    if (number < 0 || number >= MessageBox::kMessages) return "";
    return MessageBox::messages[number];
}

void MessageBox::showMessage(ConsoleScreen& console, int number) {
    open(console, 25, 10, 60, 12, colour::Red, colour::White);
    console.writeText(messageText(number));
    console.hideCursor();
    console.readChar();
    close(console);
}

void showMessage(ConsoleScreen& console, Message message) {
    MessageBox box;
    box.showMessage(console, static_cast<int>(message));
}

}  // namespace kv
