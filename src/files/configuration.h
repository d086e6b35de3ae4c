#pragma once
#include "song/song_document.h"

namespace kv {

constexpr const char* kConfigurationName = "kv.cfg";

/// Reads tempo, instruments, quantization, channel and intro key from kv.cfg (text mode) straight
/// into the document; false when the file cannot be opened. A short file fills what it reaches.
bool readConfiguration(SongDocument& document);

/// Writes the same five fields to kv.cfg; false when the file could not be written.
bool writeConfiguration(const SongDocument& document);

}  // namespace kv
