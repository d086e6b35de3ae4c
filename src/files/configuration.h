#pragma once
#include <string>

#include "song/song_document.h"

namespace kv {

constexpr const char* kConfigurationName = "kv.cfg";

/// Reads tempo, instruments, quantization, channel and intro key from kv.cfg (text mode) straight
/// into the document; false when the file cannot be opened. A short file fills what it reaches.
bool readConfiguration(SongDocument& document);

/// Why kv.cfg cannot be read: empty when there is none at all, else the reason ("permission
/// denied", "it is a folder", "it is not a regular file").
std::string whyConfigurationUnreadable();

/// Writes the same five fields to kv.cfg; false when the file could not be written.
bool writeConfiguration(const SongDocument& document);

}  // namespace kv
