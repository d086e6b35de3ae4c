/*
 * Builds a palette PNG in memory and writes it to a file. encodePng emits the signature and then
 * the IHDR, PLTE, IDAT and IEND chunks in that order, each framed by putChunk; the pixel bytes go
 * in unchanged as palette indices. writePng encodes before it opens the file, so a failed
 * compression leaves an existing file untouched.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>

namespace kv {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // PNG integers are big-endian, so the top byte goes first; shift is signed so that the loop
    // can end below zero.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC-32 of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // An index rather than a pointer, because the inserts below may reallocate the vector. The CRC
    // starts here, leaving out the length field.
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(const Raster& raster, const uint32_t (&palette)[16]) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + 8);

    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(raster.width));
    put32(header, static_cast<uint32_t>(raster.height));
    header.insert(header.end(),
                  {8, 3, 0, 0, 0});  // 8 bits, palette, deflate, no filter, no interlace
    putChunk(out, "IHDR", header);

    std::vector<uint8_t> colours;
    for (uint32_t rgb : palette)
        colours.insert(colours.end(), {static_cast<uint8_t>(rgb >> 16),
                                       static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
    putChunk(out, "PLTE", colours);

    // Each row starts with its filter type; 0 (none) suits pictures of flat colours.
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<size_t>(raster.width + 1) * raster.height);
    for (int y = 0; y < raster.height; ++y) {
        // The filter byte makes each row width + 1 bytes long: 721 for a picture 720 pixels wide.
        rows.push_back(0);
        const uint8_t* row = &raster.pixels[static_cast<size_t>(y) * raster.width];
        rows.insert(rows.end(), row, row + raster.width);
    }
    // compressBound gives the worst-case size. compress2 takes it as the room available and
    // replaces it with the size used, to which the buffer is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) !=
        Z_OK)
        return {};
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& path, const Raster& raster, std::string& error) {
    std::vector<uint8_t> png = encodePng(raster, kVgaPalette);
    if (png.empty()) {
        error = "out of memory compressing " + path;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first in the condition so that the file is closed even after a short write;
    // buffered data may also fail only at this point.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) error = "cannot write " + path;
    return ok;
}

}  // namespace kv
