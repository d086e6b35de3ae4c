#pragma once
#include "editor/editor_screen.h"
#include "song/song_document.h"

namespace kv {

// The edits of the current pattern's cells. The command loop does the redraws and the marker.

/// Sets the cell under the cursor to the loudness, or clears it when it holds a hit, and shows
/// the new glyph in place.
void toggleHit(EditorScreen& editor);
/// Clears one row of the current pattern.
void clearRow(SongDocument& document, int row);
/// Clears the step under the cursor in all rows of the current pattern, those off screen too.
void clearColumn(EditorScreen& editor);
/// Clears every cell of the current pattern; its name stays.
void clearPattern(SongDocument& document);
/// Copies the current pattern's cells to pattern n (1..8) and names it "Clone of pattern p";
/// any other n changes nothing. True when something was copied.
bool copyPattern(SongDocument& document, int n);
/// Makes the next pattern current, 8 wrapping to 1.
void nextPattern(SongDocument& document);
/// Makes the previous pattern current, 1 wrapping to 8.
void previousPattern(SongDocument& document);

}  // namespace kv
