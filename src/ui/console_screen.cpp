/*
 * Draws text into a cell image and reads the keyboard. Window-relative positions are turned into
 * absolute ones on entry, so the drawing code works on column_ and row_ directly. Text goes from
 * writeText through writeChar to put, which wraps and scrolls inside the window; the cells reach
 * the terminal through present, called directly or by the hook set in the constructor. New keys
 * come from nextKey, while pushedBack_ and pendingScan_ carry what one read left for a later one.
 */
#include "ui/console_screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kv {

namespace {
// The marks of written lines, shared by every console, so that no two writes share a mark.
uint64_t lastLineMark = 0;
}  // namespace

ConsoleScreen::ConsoleScreen(Terminal& terminal, EventWait& events)
    : terminal_(terminal), events_(events) {
    events_.setBeforeBlock([this] { present(); });
}

ConsoleScreen::~ConsoleScreen() {
    // The hook holds this object's address, so it must not outlive the object.
    events_.setBeforeBlock(nullptr);
}

void ConsoleScreen::setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenLines) return;
    if (left > right || top > bottom) return;
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    column_ = left;
    row_ = top;
}

void ConsoleScreen::clearWindow() {
    for (int line = top_; line <= bottom_; ++line) blankLine(line);
    column_ = left_;
    row_ = top_;
}

void ConsoleScreen::gotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
    column_ = left_ + x - 1;
    row_ = top_ + y - 1;
}

int ConsoleScreen::whereX() const {
    return column_ - left_ + 1;
}

int ConsoleScreen::whereY() const {
    return row_ - top_ + 1;
}

void ConsoleScreen::insertLine() {
    if (parked()) return;
    // Copies from the bottom up, so each line is read before it is overwritten; columns outside
    // the window stay as they are.
    for (int line = bottom_; line > row_; --line) {
        for (int c = left_; c <= right_; ++c)
            image_.cells[line - 1][c - 1] = image_.cells[line - 2][c - 1];
        markWritten(line);
    }
    blankLine(row_);
}

void ConsoleScreen::deleteLine() {
    if (parked()) return;
    for (int line = row_; line < bottom_; ++line) {
        for (int c = left_; c <= right_; ++c)
            image_.cells[line - 1][c - 1] = image_.cells[line][c - 1];
        markWritten(line);
    }
    blankLine(bottom_);
}

void ConsoleScreen::setTextColor(int colour) {
    // Keeps the background in bits 4-6: on 0x17, yellow (14) gives 0x1E.
    attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void ConsoleScreen::setTextBackground(int colour) {
    attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void ConsoleScreen::setTextAttribute(uint8_t attribute) {
    attribute_ = attribute;
}

void ConsoleScreen::writeText(const char* text) {
    for (const char* p = text; *p; ++p) writeChar(static_cast<uint8_t>(*p));
}

void ConsoleScreen::writeFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first pass only measures, and it uses up its argument list, so it gets a copy and args
    // is left for the second.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        writeText(text.data());
    }
    va_end(args);
}

void ConsoleScreen::writeChar(uint8_t ch) {
    switch (ch) {
        case 7:
            terminal_.beep();
            return;
        case 8:
            if (column_ > left_) --column_;
            return;
        case '\n':
            // A line feed keeps the column; a text that starts a new line needs a carriage return
            // too.
            lineFeed();
            return;
        case '\r':
            column_ = left_;
            return;
        default:
            put(ch);
    }
}

void ConsoleScreen::writeGlyphs(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) put(static_cast<uint8_t>(text[i]));
}

void ConsoleScreen::put(uint8_t ch) {
    if (parked()) return;
    image_.cells[row_ - 1][column_ - 1] = ScreenCell{ch, attribute_};
    markWritten(row_);
    // Filling the last column moves on at once, so a character put in the window's bottom-right
    // cell scrolls the window.
    if (++column_ > right_) {
        column_ = left_;
        lineFeed();
    }
}

void ConsoleScreen::markWritten(int line) {
    image_.lineMarks[line - 1] = ++lastLineMark;
}

void ConsoleScreen::lineFeed() {
    if (parked()) return;
    if (++row_ > bottom_) {
        row_ = bottom_;
        scrollUp();
    }
}

void ConsoleScreen::scrollUp() {
    for (int line = top_; line < bottom_; ++line) {
        for (int c = left_; c <= right_; ++c)
            image_.cells[line - 1][c - 1] = image_.cells[line][c - 1];
        markWritten(line);
    }
    blankLine(bottom_);
}

void ConsoleScreen::blankLine(int line) {
    for (int c = left_; c <= right_; ++c)
        image_.cells[line - 1][c - 1] = ScreenCell{' ', attribute_};
    markWritten(line);
}

void ConsoleScreen::putCharInPlace(uint8_t ch) {
    if (parked()) return;
    image_.cells[row_ - 1][column_ - 1].ch = ch;
    markWritten(row_);
}

TextState ConsoleScreen::saveTextState() const {
    // The cursor is relative to the window, so restoring needs setWindow before gotoXY; setWindow
    // also moves the cursor.
    return TextState{left_, top_, right_, bottom_, attribute_, whereX(), whereY()};
}

// cells needs two bytes for each position of the rectangle, off-screen ones included: 17 by 13
// takes 442. Off-screen positions come out as blanks, which keeps the others in their places.
void ConsoleScreen::copyFromScreen(int left, int top, int right, int bottom, uint8_t* cells) const {
    for (int line = top; line <= bottom; ++line)
        for (int c = left; c <= right; ++c) {
            if (line < 1 || line > kScreenLines || c < 1 || c > kScreenColumns) {
                *cells++ = ' ';
                *cells++ = 0x07;
                continue;
            }
            const ScreenCell& cell = image_.cells[line - 1][c - 1];
            *cells++ = cell.ch;
            *cells++ = cell.attr;
        }
}

void ConsoleScreen::copyToScreen(int left, int top, int right, int bottom, const uint8_t* cells) {
    for (int line = top; line <= bottom; ++line) {
        for (int c = left; c <= right; ++c, cells += 2) {
            // The loop header still advances cells, so a skipped position uses up its two bytes.
            if (line < 1 || line > kScreenLines || c < 1 || c > kScreenColumns) continue;
            image_.cells[line - 1][c - 1] = ScreenCell{cells[0], cells[1]};
        }
        if (line >= 1 && line <= kScreenLines) markWritten(line);
    }
}

void ConsoleScreen::hideCursor() {
    // Line 25 counted from 0 is the line below the screen.
    column_ = 1;
    // This row makes parked() true, so text writes draw nothing until gotoXY, setWindow or
    // clearWindow puts the cursor back on the screen.
    row_ = kScreenLines + 1;
}

KeyCode ConsoleScreen::nextKey() {
    terminal_.setAwaitingKey(true);
    // A key that is ready is handed out even if the terminal is gone, which is checked only when
    // none is. The awaiting flag is cleared on both ways out.
    while (!terminal_.keyReady()) {
        if (terminal_.gone() || events_.wait(std::nullopt) == WakeReason::Nothing) {
            terminal_.setAwaitingKey(false);
            throw TerminalGone{};
        }
    }
    terminal_.setAwaitingKey(false);
    return terminal_.takeKey();
}

KeyCode ConsoleScreen::waitKey() {
    pendingScan_ = 0;
    pushedBack_.reset();
    terminal_.discardTypedAhead();
    return nextKey();
}

KeyCode ConsoleScreen::readNewKey() {
    pendingScan_ = 0;
    pushedBack_.reset();
    return nextKey();
}

KeyCode ConsoleScreen::readKey() {
    if (pendingScan_) {
        uint8_t s = pendingScan_;
        pendingScan_ = 0;
        // readChar already gave the 0 of this extended key, so the scan code left over is returned
        // as a whole key.
        return makeKey(s, 0);
    }
    return nextKey();
}

uint8_t ConsoleScreen::readChar() {
    // The pushed-back character comes first: when readDigit ends on an extended key, its 0 is
    // pushed back while the scan code is still pending, and the 0 must be read before it.
    if (pushedBack_) {
        uint8_t ch = *pushedBack_;
        pushedBack_.reset();
        return ch;
    }
    if (pendingScan_) {
        uint8_t s = pendingScan_;
        pendingScan_ = 0;
        return s;
    }
    KeyCode key = nextKey();
    if (charOf(key) == 0) pendingScan_ = scanOf(key);
    return charOf(key);
}

bool ConsoleScreen::keyAvailable() {
    if (pushedBack_ || pendingScan_) return true;
    terminal_.setAwaitingKey(true);
    events_.pollNow();
    terminal_.setAwaitingKey(false);
    return keyWaiting();
}

bool ConsoleScreen::keyWaiting() const {
    // A terminal that is gone ends what runs until a key, and the next key read hangs up.
    return pushedBack_ || pendingScan_ || terminal_.keyReady() || terminal_.gone();
}

std::optional<int> ConsoleScreen::readDigit() {
    for (;;) {
        uint8_t ch = readChar();
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            // Only the space is echoed; Tab and Enter are dropped silently.
            if (ch == ' ') writeChar(ch);
            continue;
        }
        if (ch >= '0' && ch <= '9') {
            writeChar(ch);
            return ch - '0';
        }
        pushedBack_ = ch;
        return std::nullopt;
    }
}

void ConsoleScreen::present() {
    // The cursor enters the image only here, so image() holds the cursor of the last present.
    image_.cursorColumn = column_;
    image_.cursorLine = row_;
    image_.cursorVisible = !parked();
    terminal_.present(image_);
}

}  // namespace kv
