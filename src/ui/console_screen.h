#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/event_wait.h"
#include "host/terminal/key_code.h"
#include "host/terminal/screen_image.h"
#include "host/terminal/terminal.h"

namespace kv {

// PC text colours by number.
namespace colour {
constexpr int Black = 0, Blue = 1, Green = 2, Cyan = 3, Red = 4, Magenta = 5, Brown = 6,
              LightGrey = 7, DarkGrey = 8, LightBlue = 9, LightGreen = 10, LightCyan = 11,
              LightRed = 12, LightMagenta = 13, Yellow = 14, White = 15;
}

// Thrown by a key read when the terminal is gone and no key can ever come.
struct TerminalGone {};

// Window, attribute and cursor; cursor column and line are relative to the window.
struct TextState {
    int left = 1, top = 1, right = kScreenColumns, bottom = kScreenLines;
    uint8_t attribute = 0x07;
    int cursorX = 1, cursorY = 1;
};

// The console: one 80 x 25 buffer of cells with a current window, attribute and cursor, and the
// keyboard. Every drawing of the program goes into this buffer; the terminal shows it when the
// program is about to wait.
class ConsoleScreen {
  public:
    ConsoleScreen(Terminal& terminal, EventWait& events);
    ~ConsoleScreen();
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    /// Makes a rectangle of the screen the window, cursor at its top-left; bad rectangles ignored.
    void setWindow(int left, int top, int right, int bottom);
    /// Blanks the window in the current attribute; cursor to 1,1.
    void clearWindow();
    /// Moves the cursor within the window; a position outside it is ignored.
    void gotoXY(int x, int y);
    /// Cursor column relative to the window.
    int whereX() const;
    /// Cursor line relative to the window.
    int whereY() const;
    /// Moves the lines from the cursor line down one line; the bottom one is lost.
    void insertLine();
    /// Removes the cursor line; the lines below move up and the bottom one is blank.
    void deleteLine();
    /// Sets attribute bits 0-3 and 7 from a colour.
    void setTextColor(int colour);
    /// Sets attribute bits 4-6 from the low three bits of a colour.
    void setTextBackground(int colour);
    /// Sets the whole attribute.
    void setTextAttribute(uint8_t attribute);
    /// The current attribute.
    uint8_t textAttribute() const { return attribute_; }

    /// Writes a text at the cursor; "\n", "\r", bell and backspace act as on the PC console.
    void writeText(const char* text);
    /// Writes a printf-style formatted text at the cursor.
    void writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Writes one character at the cursor, with the control characters of writeText.
    void writeChar(uint8_t ch);
    /// Writes bytes as glyphs whatever their value: for texts from files and directories.
    void writeGlyphs(const char* text, size_t length);
    /// Puts a character into the cell under the cursor; attribute and cursor stay.
    void putCharInPlace(uint8_t ch);

    /// The window, attribute and cursor.
    TextState saveTextState() const;
    /// Copies a screen rectangle into cells, two bytes a cell, whatever the window.
    void copyFromScreen(int left, int top, int right, int bottom, uint8_t* cells) const;
    /// Copies cells, two bytes a cell, into a screen rectangle, whatever the window.
    void copyToScreen(int left, int top, int right, int bottom, const uint8_t* cells);
    /// Parks the cursor below the screen; the next cursor move shows it again.
    void hideCursor();
    /// Counts a popup opened over the screen, or one closed; what draws beside the popups (the
    /// live play marks) waits while any is open, since closing one puts its old cells back.
    void countPopup(int change) { openPopups_ += change; }
    /// How many popups are open.
    int openPopups() const { return openPopups_; }

    /// Drops keys typed ahead, then waits for a key.
    KeyCode waitKey();
    /// Waits for the next key, keeping the keys typed ahead.
    KeyCode readKey();
    /// Waits for the next key that is typed, keeping those typed ahead but not what is left of
    /// a key read before (an extended key's scan code after readChar, a digit read's ender).
    KeyCode readNewKey();
    /// Waits for a key without echo; an extended key gives 0, then its scan code.
    uint8_t readChar();
    /// True when a key waits (the key stays), or when the terminal is gone and none ever will.
    bool keyAvailable();
    /// What keyAvailable says, from the keys taken so far: nothing is serviced.
    bool keyWaiting() const;
    /// Reads one digit with echo, skipping blanks, Tab and Enter; another key ends the read with
    /// none and is handed to the next readChar.
    std::optional<int> readDigit();

    /// Pushes the buffer to the terminal now.
    void present();

    /// The cell at a screen position (1-based).
    ScreenCell cellAt(int column, int line) const { return image_.cells[line - 1][column - 1]; }
    /// The whole screen as the terminal would show it.
    const ScreenImage& image() const { return image_; }
    /// The terminal behind the console.
    Terminal& terminal() { return terminal_; }
    /// The event wait behind the console.
    EventWait& events() { return events_; }

  private:
    bool parked() const { return row_ > kScreenLines; }
    void put(uint8_t ch);
    void lineFeed();
    void scrollUp();
    void blankLine(int line);
    void markWritten(int line);
    KeyCode nextKey();

    Terminal& terminal_;
    EventWait& events_;
    ScreenImage image_;
    int left_ = 1, top_ = 1, right_ = kScreenColumns, bottom_ = kScreenLines;
    int column_ = 1, row_ = 1;  // absolute screen position of the cursor
    uint8_t attribute_ = 0x07;
    uint8_t pendingScan_ = 0;
    int openPopups_ = 0;
    std::optional<uint8_t> pushedBack_;
};

}  // namespace kv
