/*
 * Draws a text screen into a raster of palette indices, one byte a pixel, which kVgaPalette turns
 * into colours when the PNG is written. renderScreen looks up a glyph for each of the 256 byte
 * values, paints the cells and lays the cursor over them last. scaleRaster then enlarges the
 * finished picture, so cell and cursor geometry is worked out in unscaled pixels only.
 */
#include "screen_render.h"

namespace kv {

// Indexed by the colour numbers of the attribute byte, so the order matters: bit 0 is blue, bit 1
// green, bit 2 red and bit 3 the bright half.
const uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

// The VGA repeats the eighth pixel column in the ninth for the line-drawing characters, so that
// horizontal lines join; every other character gets a background column.
bool extendsIntoNinthColumn(uint8_t ch) {
    return ch >= 0xC0 && ch <= 0xDF;
}

}  // namespace

Raster renderScreen(const ScreenImage& image, const ConsoleFont& font, const RenderOptions& options,
                    int* missing) {
    const int glyphWidth = font.width();
    // The ninth column is added only to fonts 8 pixels wide; an 8x16 font then gives 720x400
    // pixels instead of 640x400.
    const int cellWidth = glyphWidth + (options.nineDots && glyphWidth == 8 ? 1 : 0);
    const int cellHeight = font.height();
    Raster raster;
    raster.width = cellWidth * kScreenColumns;
    raster.height = cellHeight * kScreenLines;
    raster.pixels.assign(static_cast<size_t>(raster.width) * raster.height, 0);

    int glyphOf[256];
    // Stands in for characters the font lacks. If it is -1 itself, pixel answers false throughout
    // and the cell shows plain background.
    int unknown = font.glyphForCp437('?');
    for (int b = 0; b < 256; ++b) glyphOf[b] = font.glyphForCp437(static_cast<uint8_t>(b));
    int missingCells = 0;

    for (int line = 0; line < kScreenLines; ++line)
        for (int column = 0; column < kScreenColumns; ++column) {
            const ScreenCell& cell = image.cells[line][column];
            // Bit 7, the blink bit on the VGA, is dropped: attribute 0x9E gives foreground 14 on
            // background 1.
            const uint8_t fg = cell.attr & 0x0F, bg = (cell.attr >> 4) & 0x07;
            int glyph = glyphOf[cell.ch];
            if (glyph < 0) {
                // Counts cells, not distinct characters, so one missing character used ten times
                // adds ten.
                ++missingCells;
                glyph = unknown;
            }
            for (int y = 0; y < cellHeight; ++y) {
                uint8_t* row =
                    &raster.pixels[static_cast<size_t>(line * cellHeight + y) * raster.width +
                                   column * cellWidth];
                for (int x = 0; x < glyphWidth; ++x) row[x] = font.pixel(glyph, x, y) ? fg : bg;
                if (cellWidth > glyphWidth)
                    row[glyphWidth] = extendsIntoNinthColumn(cell.ch) ? row[glyphWidth - 1] : bg;
            }
        }

    // The BIOS cursor of a 16-line cell covers its scan lines 13 and 14, in the cell's foreground.
    const int column = image.cursorColumn - 1, line = image.cursorLine - 1;
    // The cursor position is 1-based, so 0 or a column of 81 falls outside the screen and draws
    // nothing.
    if (options.showCursor && image.cursorVisible && column >= 0 && column < kScreenColumns &&
        line >= 0 && line < kScreenLines) {
        const uint8_t fg = image.cells[line][column].attr & 0x0F;
        for (int y = cellHeight - 3; y < cellHeight - 1; ++y)
            for (int x = 0; x < cellWidth; ++x)
                raster.pixels[static_cast<size_t>(line * cellHeight + y) * raster.width +
                              column * cellWidth + x] = fg;
    }
    if (missing) *missing = missingCells;
    return raster;
}

Raster scaleRaster(const Raster& raster, int factor) {
    if (factor <= 1) return raster;
    Raster out;
    out.width = raster.width * factor;
    out.height = raster.height * factor;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] = raster.at(x / factor, y / factor);
    return out;
}

}  // namespace kv
