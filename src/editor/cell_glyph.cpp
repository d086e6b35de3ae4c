/*
 * Turns a hit's velocity into its grid glyph; 60 is still light.
 */
#include "editor/cell_glyph.h"

namespace kv {

uint8_t cellGlyph(int velocity) {
    if (velocity == 0) return '.';
    if (velocity <= 60) return 0xB0;
    if (velocity <= 90) return 0xB1;
    return 0xB2;
}

}  // namespace kv
