#pragma once
#include "editor/editor_screen.h"
#include "song/song_document.h"

namespace kv {

// The edits beyond the original's: a row's mute and solo, a pattern's swing, length and grid, a
// hit's velocity. Each says whether it changed the song; the command loop keeps the change for
// undo, marks the song and redraws.

constexpr int kVelocityStep = 8;

/// Mutes a row, or unmutes it.
void toggleMute(SongDocument& document, int row);
/// Solos a row, or takes its solo away.
void toggleSolo(SongDocument& document, int row);
/// Sets the current pattern's swing; false (nothing changed) outside 50..75.
bool setSwing(SongDocument& document, int swing);
/// Sets the current pattern's length in cells of its grid; false (nothing changed) outside
/// 1..64.
bool setLength(SongDocument& document, int length);
/// Switches a pattern between the straight and the triplet grid: each hit goes to the cell of
/// the new grid nearest its time in the bar (a tie to the later one), a clash keeps the louder,
/// a hit past the new grid's 64 cells is dropped; the length converts the same way, within
/// 1..64.
void switchGrid(SongDocument& document, int pattern);
/// The cell of the other grid nearest a cell's time: 64 straight cells make the bar that 48
/// triplet cells make.
int cellInOtherGrid(int cell, PatternGrid from);
/// Changes the velocity of the hit under the cursor by delta within 1..127; on an empty cell a
/// raise sets a hit at the loudness. Shows the new glyph in place; true when the cell changed.
bool changeVelocity(EditorScreen& editor, int delta);

}  // namespace kv
