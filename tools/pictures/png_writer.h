#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen_render.h"

namespace kv {

/// A palette PNG of a raster (8 bits a pixel, 16 palette entries from 0xRRGGBB colours),
/// compressed with zlib; empty when zlib ran out of memory.
std::vector<uint8_t> encodePng(const Raster& raster, const uint32_t (&palette)[16]);

/// Writes the PNG of a raster in the VGA colours to a file; false, with the reason in error,
/// when the file could not be written.
bool writePng(const std::string& path, const Raster& raster, std::string& error);

}  // namespace kv
