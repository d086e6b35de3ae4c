#pragma once
#include <array>
#include <bitset>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal.h"

namespace kv {

// The real terminal, through ncursesw: shows the 80 x 25 image with code page 437 glyphs and the
// PC colours, and decodes the bytes typed into PC key codes. Input is read from the descriptor
// here, not by curses, so the decoder sees every byte and poll() sees every key. Output goes to
// the terminal only in present, which the console calls when the program is about to wait.
class CursesTerminal : public Terminal {
  public:
    /// Takes over the terminal on these descriptors (raw mode, alternate screen); null, with the
    /// reason in error, when they are no terminal or curses cannot drive it.
    static std::unique_ptr<CursesTerminal> open(int inputFd, int outputFd, Clock& clock,
                                                std::string& error);
    ~CursesTerminal() override;
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    void present(const ScreenImage& image) override;
    /// While the terminal is too small to show the screen, only the keys the hidden-key rule
    /// keeps are ready; the others were dropped as they came.
    bool keyReady() const override { return !kept_.empty() || decoder_.hasKey(); }
    KeyCode takeKey() override;
    void discardTypedAhead() override;
    void beep() override;
    bool gone() const override { return gone_ && !keyReady(); }
    void restore() override;

    int pollFd() const override { return gone_ || restored_ ? -1 : inputFd_; }
    std::optional<Nanos> wakeTime() const override { return decoder_.deadline(); }
    void service(Nanos now, bool readable, bool hungUp) override;

    /// True when glyphs go out as UTF-8, false on the line-drawing/ASCII fallback.
    bool unicode() const { return utf8_; }

  private:
    CursesTerminal(int inputFd, int outputFd, Clock& clock);
    bool start(std::string& error);
    void learnTerminfoKeys();
    void initColours();
    void readInput(Nanos now);
    void cellStyle(uint8_t attribute, unsigned& attrs, short& pair) const;
    void drawCell(int line, int column, uint8_t ch, uint8_t attribute);
    bool presentFewCells(const ScreenImage& image, int top, int left);
    void appendMove(std::string& out, int fromLine, int fromColumn, int line, int column);
    void writeOut(const std::string& bytes);
    void putCursorBack();
    void update();
    void showTooSmallNotice();
    bool followSize();
    bool tooSmall() const;
    void sortHiddenKeys();
    void askToGrow();

    int inputFd_;
    int outputFd_;
    Clock& clock_;
    KeyDecoder decoder_;
    std::deque<KeyCode> kept_;  // keys the hidden-key rule kept while the screen was hidden
    bool askedToGrow_ = false;  // since the window last became too small
    struct Curses;
    std::unique_ptr<Curses> curses_;
    bool utf8_ = true;
    std::string lineDrawing_;  // the VT100 line-drawing letters this terminal has (acsc)
    bool gone_ = false;
    bool restored_ = false;
    int restoreHandle_ = -1;
    int colourMode_ = 0;  // 0 none, 8 eight colours with bold, 16 sixteen colours
    int rows_ = 0, columns_ = 0;
    int top_ = -1, left_ = -1;  // where the screen's first cell is on the terminal, 0-based
    struct CursorMoves {
        const char* address = nullptr;   // cup: to a line and column
        const char* right = nullptr;     // cuf1: one column right
        const char* left = nullptr;      // cub1: one column left
        const char* toColumn = nullptr;  // hpa: to a column of the same line
        // address and toColumn formatted for each cell and column of the screen, when first
        // used; empty until then
        std::vector<std::string> addresses =
            std::vector<std::string>(kScreenLines * kScreenColumns);
        std::string toColumns[kScreenColumns];
        std::string rightText, leftText;  // right and left as sent, when first used
        void forget() {
            for (std::string& s : addresses) s.clear();
            for (std::string& s : toColumns) s.clear();
        }
    } moves_;
    // The colours the last direct update gave the terminal, while curses has sent none since.
    struct DirectColours {
        bool known = false;
        unsigned attrs = 0;  // curses attributes, the colour pair among them
        short pair = 0;
    } directColours_;
    std::string output_;  // the bytes of a direct update
    bool fullRedraw_ = true;
    bool cursorShown_ = true;
    bool cursorPlaced_ = false;  // the terminal's cursor is on the shown cursor
    // The shown cursor was moved without curses, which believes the terminal's cursor is still
    // where its last update left it; its next update must start from there.
    bool cursorAway_ = false;
    int cursesLine_ = 0, cursesColumn_ = 0;  // where that update left it, 0-based
    long sizeReadAt_ = -1;  // the resize count when the size was read; -1: read at each present
    // Updates of at most this many cells (the live play marks), or of the cursor alone (the
    // playback cursor), skip curses' update, which costs far more than the few bytes they need
    // and ends each one by setting the terminal's colours back.
    static constexpr int kFewCells = 8;
    ScreenImage drawn_;  // what the terminal shows, to send only what changed

    // A direct update tells curses nothing: the cells it drew are told to curses (its window
    // and its record of the terminal) before curses draws again, so that a step costs neither
    // curses' nor the C library's wide-character work.
    void tellCursesDirectCells();
    std::bitset<kScreenLines * kScreenColumns> untold_;  // drawn directly, curses not told
    // The glyph of each code page byte as the terminal takes it: its UTF-8 bytes, and whether
    // it takes one column (others go through curses); made once the terminal is open.
    struct Glyph {
        char bytes[4] = {};
        uint8_t length = 0;
        bool single = false;
    };
    std::array<Glyph, 256> glyphs_{};
};

}  // namespace kv
