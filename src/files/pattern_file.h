#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_outcome.h"
#include "song/song_document.h"

namespace kv {

// A pattern file (*.kvp) is a raw copy of five document fields: tempo, pattern names, patterns,
// instruments and song vector, 13304 bytes with nothing before or between them. A song that uses
// swing, lengths, grids, mutes or solos has one groove block after them (see grooveBlock), which
// a reader of the fixed fields alone never looks at.
constexpr size_t kPatternFileSize = 13304;

// The groove block, all numbers little-endian:
//   0  4  tag "KVGR"
//   4  2  version, 1
//   6  2  length of the whole block in bytes, 61 for version 1
//   8 24  each pattern's swing (50..75), length (1..64) and grid (0 straight, 1 triplet)
//  32 25  each row's sound: bit 0 muted, bit 1 soloed
//  57  4  CRC-32 (the polynomial of zip and PNG) of bytes 0..56
constexpr char kGrooveTag[4] = {'K', 'V', 'G', 'R'};
constexpr uint16_t kGrooveVersion = 1;
constexpr size_t kGrooveBlockSize = 8 + 3 * kPatterns + kRows + 4;

// What a load found after the fixed fields.
enum class GrooveRead {
    None,        // no groove block: every pattern straight, every row heard
    Read,        // a groove block, taken into the document
    Unreadable,  // a groove block that is damaged, cut short or of an unknown version: ignored
};

/// The CRC-32 of bytes (the zip and PNG checksum: reflected polynomial 0xEDB88320).
uint32_t crc32Of(const uint8_t* bytes, size_t size);

/// The groove block of a document's patterns and rows.
std::vector<uint8_t> grooveBlock(const SongDocument& document);

/// Reads what follows the fixed fields into the document's groove and row sounds; bytes that do
/// not begin with the tag are no block (None). Anything else wrong leaves the original's values
/// (Unreadable); the fixed fields are never touched.
GrooveRead readGrooveBlock(SongDocument& document, const uint8_t* bytes, size_t size);

/// Loads a pattern file into the document. After Loaded the key-row map is rebuilt and pattern 1
/// is current; the caller then names the file and sets the tempo clock to the tempo read. The
/// groove comes from the file's block, or is cleared without one; `groove`, when given, says
/// which.
FileOutcome readPatternFile(SongDocument& document, const std::string& name,
                            GrooveRead* groove = nullptr);

/// Saves the document as a pattern file, with the groove block when the song uses it; the caller
/// names the file after Written.
FileOutcome writePatternFile(const SongDocument& document, const std::string& name);

}  // namespace kv
