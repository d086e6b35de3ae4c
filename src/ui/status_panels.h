#pragma once
#include <optional>
#include <string>

#include "song/song_document.h"
#include "ui/console_screen.h"

namespace kv {

// The displays below the grid and on the bottom line. Each redraws in full and leaves the
// console exactly as it found it, so the grid cursor never moves.

/// The song vector in its brown panel, rows 20..24, columns 1..39.
void drawSongVectorPanel(ConsoleScreen& console, const SongDocument& document);

/// Tempo, quantization, intro key, channel and loudness, rows 20..24, columns 40..80; a tempo
/// followed from outside shows in place of the song's, to a tenth.
void drawSettingsPanel(ConsoleScreen& console, const SongDocument& document,
                       std::optional<double> followedTempo = std::nullopt);

/// The sync sources and their state on the bottom line, columns 48..64, blank for none; the
/// original leaves these columns empty.
void showSyncStatus(ConsoleScreen& console, const std::string& text);

/// Shows the modified marker ('*' or ' ') and the current file name from column 66 of the bottom
/// line; a name longer than 12 characters shows cut, ending in '~'.
void showFileState(ConsoleScreen& console, const FileState& file);

}  // namespace kv
