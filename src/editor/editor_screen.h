#pragma once
#include <cstdint>
#include <string>

#include "host/terminal/key_code.h"
#include "song/song_document.h"
#include "ui/console_screen.h"
#include "ui/popup_window.h"

namespace kv {

// Grid geometry in screen coordinates: the row lines fill the frame's inside, the cells start at
// column 16, so step s stands at column 16 + s.
namespace grid {
constexpr int kLines = 14;
constexpr int kLowestTopRow = kLines - 1;  // rows 0..13 shown
constexpr int kHighestTopRow = kRows - 1;  // rows 11..24 shown
constexpr int kLeft = 16, kTop = 5, kRight = 79, kBottom = 18;
constexpr int kHeaderLine = 3, kNameColumn = 30, kNumberColumn = 75;
}  // namespace grid

// The pattern grid: the current pattern's 14 visible rows, highest row on top. The console
// cursor in the grid window is the edit cursor: its column is the step, its line the row. As a
// popup the object carries the copy-target question.
class EditorScreen : public PopupWindow {
  public:
    EditorScreen(ConsoleScreen& console, SongDocument& document)
        : console(console), document(document) {}

    /// Draws the header and the rows newTopRow down to newTopRow - 13; leaves the grid window
    /// current with the cursor on step 0 of the top line.
    void drawGrid(int newTopRow);
    /// Moves the edit cursor for one of the six cursor commands, whose codes are the scan codes
    /// of Home, Up, Left, Right, End and Down, at the stride of a quantization.
    void moveCursor(int command, int quantization);
    /// Shows one row more at the top; the cursor goes to step 0 of the top line.
    void scrollGridUp();
    /// Shows one row more at the bottom; the cursor keeps its column on the bottom line.
    void scrollGridDown();
    /// The instrument row of the grid line under the cursor.
    int rowUnderCursor() const;
    /// The step of the grid column under the cursor.
    int stepUnderCursor() const;
    /// True while the cursor stands on a cell of the current pattern's length.
    bool cursorInPattern() const;
    /// Draws the step marks of the grid's top and bottom frame for the current pattern: over
    /// each quarter and each 1/8 (triplet: each third of a quarter) of its length.
    void drawStepMarks();
    /// Shows the velocity of the hit under the cursor on the bottom line ("Vel 98"), blank off a
    /// hit; only once showVelocity is set, so the original's screens stay as they were.
    void showHitVelocity();
    /// The velocity text of the hit under the cursor ("Vel 98"), empty off a hit or before the
    /// first velocity edit.
    std::string hitVelocityText() const;

    bool showVelocity = false;     // set by the first velocity edit
    bool velocityCovered = false;  // live play shows a notice where the velocity stands

    ConsoleScreen& console;
    SongDocument& document;
    int16_t topRow = grid::kLowestTopRow;

  private:
    void drawRowLine(int line, int row, int stride);

    PatternGroove marked_{};                 // the groove the frame's marks show
    bool colouredLines_[grid::kLines] = {};  // lines whose cells a dimmed row has coloured
    bool marksDrawn_ = false;
};

}  // namespace kv
