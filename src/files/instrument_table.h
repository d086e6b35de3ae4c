#pragma once
#include <cstddef>
#include <string>

#include "files/file_outcome.h"
#include "song/song_document.h"

namespace kv {

// An instrument table (*.kbr) is a raw copy of the 26 instrument slots, 312 bytes.
constexpr size_t kInstrumentTableSize = sizeof(InstrumentSlot) * kSlots;

/// Loads an instrument table into the document's slots and rebuilds the key-row map. Nothing
/// else of the document changes.
FileOutcome readInstrumentTable(SongDocument& document, const std::string& name);

/// Saves the document's 26 instrument slots as an instrument table.
FileOutcome writeInstrumentTable(const SongDocument& document, const std::string& name);

}  // namespace kv
