/*
 * Loads and saves a song document as raw field copies followed by an optional groove block.
 * Reading and writing go through the same five fields in the same order, which is the only thing
 * that gives the bytes their meaning. On a load, whatever follows the fields goes to
 * readGrooveBlock, which checks it against the layout that grooveBlock produces. Trouble in the
 * block is reported through GrooveRead and does not fail the load.
 */
#include "files/pattern_file.h"

#include <array>
#include <cstring>

#include "files/file_stream.h"

namespace kv {

namespace {

// Also the offset of the stored checksum: 61 - 4 = 57.
constexpr size_t kGrooveChecked = kGrooveBlockSize - 4;  // the bytes the checksum covers
constexpr uint8_t kMutedBit = 1, kSoloedBit = 2;

// Entry n is what eight single-bit steps make of the byte n, so crc32Of can take a whole byte with
// one lookup.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Low byte first: 3D 00 gives 0x3D + 0 = 61, the block length.
uint32_t get16(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
}

// get16 returns an unsigned value, so shifting the upper half by 16 cannot overflow a signed int.
uint32_t get32(const uint8_t* bytes) {
    return get16(bytes) | get16(bytes + 2) << 16;
}

}  // namespace

uint32_t crc32Of(const uint8_t* bytes, size_t size) {
    // Starting from all ones makes leading zero bytes count; from 0 they would leave the checksum
    // unchanged.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> grooveBlock(const SongDocument& document) {
    std::vector<uint8_t> out(kGrooveTag, kGrooveTag + sizeof kGrooveTag);
    put16(out, kGrooveVersion);
    put16(out, static_cast<uint16_t>(kGrooveBlockSize));
    for (const PatternGroove& pattern : document.groove) {
        out.push_back(pattern.swing);
        out.push_back(pattern.length);
        out.push_back(static_cast<uint8_t>(pattern.grid));
    }
    for (const RowSound& sound : document.rowSound)
        out.push_back(
            static_cast<uint8_t>((sound.muted ? kMutedBit : 0) | (sound.soloed ? kSoloedBit : 0)));
    // Has to come last: the checksum covers everything put in so far, 8 + 24 + 25 = 57 bytes, the
    // same range the reader checks.
    put32(out, crc32Of(out.data(), out.size()));
    return out;
}

GrooveRead readGrooveBlock(SongDocument& document, const uint8_t* bytes, size_t size) {
    // Clearing first means every early return below leaves the document with its groove cleared,
    // not with that of the song loaded before.
    document.clearGroove();
    if (size < sizeof kGrooveTag || std::memcmp(bytes, kGrooveTag, sizeof kGrooveTag) != 0)
        return GrooveRead::None;
    // The order guards the reads: 8 bytes must exist before version and length are looked at, and
    // the whole block before its checksum is.
    if (size < 8 || get16(bytes + 4) != kGrooveVersion || get16(bytes + 6) != kGrooveBlockSize ||
        size < kGrooveBlockSize || get32(bytes + kGrooveChecked) != crc32Of(bytes, kGrooveChecked))
        return GrooveRead::Unreadable;
    // Checked whole before anything is taken, so a block with one bad value changes nothing.
    PatternGroove groove[kPatterns];
    const uint8_t* at = bytes + 8;
    for (PatternGroove& pattern : groove) {
        pattern.swing = *at++;
        pattern.length = *at++;
        const uint8_t grid = *at++;
        // A matching checksum shows only that the bytes are unchanged, so the ranges are checked
        // as well; a length of 0 or a grid of 2 refuses the block.
        if (pattern.swing < PatternGroove::kStraightSwing ||
            pattern.swing > PatternGroove::kMostSwing || pattern.length < 1 ||
            pattern.length > kSteps || grid > 1)
            return GrooveRead::Unreadable;
        pattern.grid = grid ? PatternGrid::Triplet : PatternGrid::Straight;
    }
    RowSound sounds[kRows];
    for (RowSound& sound : sounds) {
        const uint8_t bits = *at++;
        // A bit other than the two known ones, such as a value of 4, makes the whole block
        // unreadable rather than being dropped.
        if (bits & ~(kMutedBit | kSoloedBit)) return GrooveRead::Unreadable;
        sound.muted = bits & kMutedBit;
        sound.soloed = bits & kSoloedBit;
    }
    std::copy(std::begin(groove), std::end(groove), document.groove);
    std::copy(std::begin(sounds), std::end(sounds), document.rowSound);
    return GrooveRead::Read;
}

FileOutcome readPatternFile(SongDocument& document, const std::string& name, GrooveRead* groove) {
    FileStream stream;
    stream.open(name, Direction::Reading, TransferMode::Raw);
    // Returns before any field is read, so a file that cannot be opened leaves the document as it
    // was.
    if (stream.failed()) return FileOutcome::NotFound;
    // A short file fills what it reaches; the load goes on as after a whole one.
    stream.read(&document.tempo, sizeof document.tempo);
    stream.read(document.patternNames, sizeof document.patternNames);
    stream.read(document.patterns, sizeof document.patterns);
    stream.read(document.instruments, sizeof document.instruments);
    stream.read(document.songVector, sizeof document.songVector);
    // What lies behind the fixed fields: a groove block, or bytes the original ignores.
    uint8_t tail[kGrooveBlockSize];
    // A stream that has failed counts as having no tail, and size 0 makes readGrooveBlock return
    // None without looking at the unfilled buffer. At most 61 bytes are taken, so anything beyond
    // a block is ignored.
    const size_t tailSize = stream.failed() ? 0 : stream.readUpTo(tail, sizeof tail);
    stream.close();
    const GrooveRead found = readGrooveBlock(document, tail, tailSize);
    if (groove) *groove = found;
    document.rebuildKeyRowMap();
    document.currentPattern = 0;
    return FileOutcome::Loaded;
}

FileOutcome writePatternFile(const SongDocument& document, const std::string& name) {
    FileStream stream;
    stream.open(name, Direction::Writing, TransferMode::Raw);
    // The order and sizes must stay those of readPatternFile, since no field carries a tag or
    // length.
    stream.write(&document.tempo, sizeof document.tempo);
    stream.write(document.patternNames, sizeof document.patternNames);
    stream.write(document.patterns, sizeof document.patterns);
    stream.write(document.instruments, sizeof document.instruments);
    stream.write(document.songVector, sizeof document.songVector);
    // Without groove the file ends after the fixed fields, at 13304 bytes; with it, at 13304 + 61
    // = 13365.
    if (document.usesGroove()) {
        const std::vector<uint8_t> block = grooveBlock(document);
        stream.write(block.data(), block.size());
    }
    stream.close();
    // The outcome is asked for once, after the close, instead of after each write.
    if (stream.failed()) return FileOutcome::WriteFailed;
    return FileOutcome::Written;
}

}  // namespace kv
