#pragma once
#include <cstddef>
#include <string>

#include "files/file_outcome.h"
#include "song/song_document.h"

namespace kv {

// A pattern file (*.kvp) is a raw copy of five document fields: tempo, pattern names, patterns,
// instruments and song vector, 13304 bytes with nothing before, between or after them.
constexpr size_t kPatternFileSize = 13304;

/// Loads a pattern file into the document. After Loaded the key-row map is rebuilt and pattern 1
/// is current; the caller then names the file and sets the tempo clock to the tempo read.
FileOutcome readPatternFile(SongDocument& document, const std::string& name);

/// Saves the document as a pattern file; the caller names the file after Written.
FileOutcome writePatternFile(const SongDocument& document, const std::string& name);

}  // namespace kv
