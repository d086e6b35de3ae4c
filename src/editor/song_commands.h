#pragma once
#include "song/song_document.h"
#include "ui/console_screen.h"

namespace kv {

// The commands that change the document outside the pattern cells: the song vector, an
// instrument row's key, the pattern names and the settings.

/// Lets the user type pattern digits over the song vector on its panel line; ends on Enter or
/// after the thirtieth entry. The console state is given back.
void editSongVector(ConsoleScreen& console, SongDocument& document);
/// Makes a row's key play that row: one key-row entry, when the key is 35..97. The entry of the
/// row's previous key is left as it is.
void mapInstrumentKey(SongDocument& document, int row);
/// Takes a MIDI channel of 1..16; any other number shows message 9 and keeps the channel.
void setChannel(ConsoleScreen& console, SongDocument& document, int channel);
/// Stores a name typed for the current pattern, cut to 19 characters.
void storePatternName(SongDocument& document, const char* name);

}  // namespace kv
