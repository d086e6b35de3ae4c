#pragma once
#include <cstdint>

namespace kv {

/// The grid's character for a cell: '.' empty, then light, medium and dark shade by velocity.
uint8_t cellGlyph(int velocity);

}  // namespace kv
