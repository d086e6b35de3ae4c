#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv {

// A bitmap console font in the PC Screen Font format (PSF 1 or 2, plain or gzip-compressed),
// as the Linux console and Debian's console font packages ship them.
class ConsoleFont {
  public:
    /// Loads a font file; false, with the reason in error, when it is no PSF font.
    bool load(const std::string& path, std::string& error);

    /// Glyph width in pixels.
    int width() const { return width_; }
    /// Glyph height in pixels.
    int height() const { return height_; }
    /// Number of glyphs.
    int glyphCount() const { return count_; }
    /// True when the font maps code points to glyphs.
    bool hasUnicodeTable() const { return !unicode_.empty(); }

    /// The glyph showing a code point; -1 when the font has none for it.
    int glyphForCodePoint(char32_t codePoint) const;
    /// The glyph a code page 437 byte shows: through the Unicode table when the font has one,
    /// else by position (a font in code page order). -1 when the font cannot show it.
    int glyphForCp437(uint8_t byte) const;
    /// True when pixel (x, y) of a glyph is set; x counts from the left.
    bool pixel(int glyph, int x, int y) const;

  private:
    int width_ = 0, height_ = 0, count_ = 0, bytesPerRow_ = 0;
    std::vector<uint8_t> bitmaps_;
    std::unordered_map<char32_t, int> unicode_;
};

}  // namespace kv
