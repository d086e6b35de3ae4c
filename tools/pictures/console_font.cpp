/*
 * Turns a PSF 1 or 2 console font into packed one-bit bitmaps and a map from code points to glyph
 * numbers, then answers glyph and pixel queries from them. load reads the whole file into memory,
 * takes the geometry from whichever header matches, copies the bitmaps and then walks the Unicode
 * table. The lookups and pixel work only on what load stored, so it has to succeed first. A lookup
 * that finds nothing gives -1, which can go straight to pixel and reads as unset.
 */
#include "console_font.h"

#include <zlib.h>

#include "host/terminal/cp437.h"

namespace kv {

namespace {

// Reads a whole file, gunzipping it when it is compressed (zlib reads plain files as they are).
bool readWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    uint8_t buffer[16384];
    for (;;) {
        int n = gzread(file, buffer, sizeof buffer);
        // A negative count is a read or decompression error, while 0 is the end of the data; the
        // file is closed on either way out.
        if (n < 0) {
            error = "cannot read " + path;
            gzclose(file);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    gzclose(file);
    return true;
}

uint32_t le32(const uint8_t* p) {
    // Only the top byte needs the cast: shifted as a plain int, a value of 0x80 or more would
    // reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One UTF-8 sequence of a PSF 2 table; false when it is malformed or runs past the end.
bool decodeUtf8(const uint8_t*& p, const uint8_t* end, char32_t& out) {
    uint8_t b = *p;
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    // The sequence takes extra + 1 bytes, so at least that many must remain before p[extra] may be
    // read.
    if (extra < 0 || end - p <= extra) return false;
    // The mask keeps the payload bits of the lead byte. For E2 98 BA, extra is 2 and the mask
    // 0x0F, leaving 2; the two following bytes add six bits each, giving 0x263A.
    out = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
        out = out << 6 | (p[i] & 0x3F);
    }
    p += extra + 1;
    return true;
}

}  // namespace

bool ConsoleFont::load(const std::string& path, std::string& error) {
    std::vector<uint8_t> data;
    if (!readWholeFile(path, data, error)) return false;
    const uint8_t* tableStart = nullptr;
    bool utf8Table = false;
    size_t glyphBytes = 0, glyphsAt = 0;
    if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        uint8_t mode = data[2];
        count_ = mode & 0x01 ? 512 : 256;
        width_ = 8;
        height_ = data[3];
        glyphsAt = 4;
        glyphBytes = height_;
        // PSF 1 glyphs are 8 pixels wide, one byte a row, so 256 glyphs of 16 rows put the table
        // at 4 + 256 * 16 = 4100.
        if (mode & 0x06) tableStart = data.data() + glyphsAt + count_ * glyphBytes;
    } else if (data.size() >= 32 && le32(&data[0]) == 0x864AB572) {
        uint32_t headerSize = le32(&data[8]), flags = le32(&data[12]);
        count_ = static_cast<int>(le32(&data[16]));
        glyphBytes = le32(&data[20]);
        height_ = static_cast<int>(le32(&data[24]));
        width_ = static_cast<int>(le32(&data[28]));
        // The glyphs start where the header says it ends, so a header longer than the 32 bytes
        // read here still works.
        glyphsAt = headerSize;
        utf8Table = true;
        if (flags & 0x01) tableStart = data.data() + glyphsAt + count_ * glyphBytes;
    } else {
        error = path + " is no PSF console font";
        return false;
    }
    // Rows are padded to whole bytes: a width of 8 takes 1 byte, a width of 9 or 12 takes 2.
    bytesPerRow_ = (width_ + 7) / 8;
    if (width_ <= 0 || height_ <= 0 || count_ <= 0 || count_ > 65536 ||
        glyphBytes < static_cast<size_t>(bytesPerRow_ * height_) ||
        glyphsAt + count_ * glyphBytes > data.size()) {
        error = path + ": damaged font header";
        return false;
    }
    bitmaps_.clear();
    for (int g = 0; g < count_; ++g) {
        const uint8_t* at = data.data() + glyphsAt + g * glyphBytes;
        // Only the rows themselves are copied, not extra bytes a glyph record may have, so pixel
        // can find a glyph by multiplying alone.
        bitmaps_.insert(bitmaps_.end(), at, at + bytesPerRow_ * height_);
    }

    // The table lists, glyph by glyph, the code points it shows, then sequences (which a cell
    // of one character never needs), then a terminator.
    unicode_.clear();
    // With the map left empty, hasUnicodeTable is false and glyphForCp437 goes by position.
    if (!tableStart) return true;
    const uint8_t* p = tableStart;
    const uint8_t* end = data.data() + data.size();
    for (int g = 0; g < count_ && p < end; ++g) {
        bool inSequence = false;
        while (p < end) {
            char32_t cp;
            if (utf8Table) {
                // 0xFF ends a glyph's entry and 0xFE opens a sequence. Neither byte can occur in
                // UTF-8, so both are tested before decoding.
                if (*p == 0xFF) {
                    ++p;
                    break;
                }
                if (*p == 0xFE) {
                    inSequence = true;
                    ++p;
                    continue;
                }
                if (!decodeUtf8(p, end, cp)) {
                    error = path + ": damaged Unicode table";
                    return false;
                }
            } else {
                if (end - p < 2) {
                    p = end;
                    break;
                }
                cp = p[0] | p[1] << 8;
                p += 2;
                if (cp == 0xFFFF) break;
                if (cp == 0xFFFE) {
                    inSequence = true;
                    continue;
                }
            }
            // Once a sequence has begun, the rest of this glyph's entry is skipped. emplace keeps
            // an existing entry, so the lowest glyph number wins when several claim one code
            // point.
            if (!inSequence) unicode_.emplace(cp, g);
        }
    }
    return true;
}

int ConsoleFont::glyphForCodePoint(char32_t codePoint) const {
    auto it = unicode_.find(codePoint);
    return it == unicode_.end() ? -1 : it->second;
}

int ConsoleFont::glyphForCp437(uint8_t byte) const {
    if (!hasUnicodeTable()) return byte < count_ ? byte : -1;
    int glyph = glyphForCodePoint(cp437ToUnicode(byte));
    // Blank cells: any blank glyph does.
    if (glyph < 0 && (byte == 0x00 || byte == 0xFF)) glyph = glyphForCodePoint(' ');
    return glyph;
}

bool ConsoleFont::pixel(int glyph, int x, int y) const {
    if (glyph < 0 || glyph >= count_ || x < 0 || x >= width_ || y < 0 || y >= height_) return false;
    // Rows lie end to end, with the leftmost pixel in the top bit: x = 9 is byte 1 of its row,
    // mask 0x40.
    uint8_t row = bitmaps_[(glyph * height_ + y) * bytesPerRow_ + x / 8];
    return row & (0x80 >> (x % 8));
}

}  // namespace kv
