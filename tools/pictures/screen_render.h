#pragma once
#include <cstdint>
#include <vector>

#include "console_font.h"
#include "host/terminal/screen_image.h"

namespace kv {

/// The 16 text colours of the VGA as 0xRRGGBB (brown is 0xAA5500, not dark yellow).
extern const uint32_t kVgaPalette[16];

// How a screen becomes pixels.
struct RenderOptions {
    bool nineDots = true;    // 9-pixel cells as the VGA text mode shows an 8-pixel font
    bool showCursor = true;  // the text cursor, when the image says it is shown
};

// A picture made of palette indices 0..15, row by row from the top.
struct Raster {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    /// The palette index of a pixel.
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

/// Renders the 80 x 25 cells: foreground attribute bits 0-3, background bits 4-6. The blink bit
/// (7) is ignored: blinking characters show steadily, as in the visible phase of a blink.
/// Characters the font cannot show are counted in missing and drawn as the font's '?'.
Raster renderScreen(const ScreenImage& image, const ConsoleFont& font, const RenderOptions& options,
                    int* missing = nullptr);

/// Each pixel becomes a square of factor x factor pixels.
Raster scaleRaster(const Raster& raster, int factor);

}  // namespace kv
