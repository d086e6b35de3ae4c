#include "files/midi_file_writer.h"

namespace kv {

namespace {

// The first 34 bytes of every file: the header chunk, the track chunk's tag and length (filled
// in at the end), the time signature and the start of the set-tempo event.
constexpr uint8_t kTemplate[34] = {
    'M',  'T',  'h',  'd',  0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x78, 'M',  'T',  'r',  'k',  0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
    0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03,
};
constexpr uint64_t kTrackLengthAt = 19;
constexpr uint32_t kTicksPerQuarter = 120;

// The values a damaged file may hold are kept in the document; the export writes the nearest
// sound form, so no status byte ever lands where a data byte belongs.
int exportQuantization(const SongDocument& document) {
    int q = document.quantization;
    return q == 2 || q == 4 || q == 8 || q == 16 ? q : 16;
}

int exportChannel(const SongDocument& document) {
    return document.channel >= 1 && document.channel <= 16 ? document.channel : 10;
}

bool rowExports(const SongDocument& document, int row, bool allRows) {
    int key = document.instruments[row].key;
    return key >= 0 && key <= 127 && (allRows || document.rowSounds(row));
}

uint8_t exportVelocity(uint8_t cell) {
    return cell > 127 ? 127 : cell;
}

}  // namespace

int encodeVarLength(uint32_t value, uint8_t (&out)[4]) {
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0x00));
    return n;
}

uint32_t microsecondsPerQuarter(int tempo) {
    if (tempo <= 0) tempo = 120;
    uint32_t micros = 60000000u / static_cast<uint32_t>(tempo);
    return micros > 0xFFFFFF ? 0xFFFFFF : micros;
}

FileOutcome MidiFileWriter::exportSong(const std::string& name, const SongDocument& song) {
    document = &song;
    if (song.songVector[0] == '0') return FileOutcome::NoSong;
    stream_.open(name, Direction::Writing, TransferMode::Raw);
    stream_.write(kTemplate, sizeof kTemplate);
    writeTrackEvents();
    stream_.close();
    return stream_.failed() ? FileOutcome::WriteFailed : FileOutcome::Written;
}

void MidiFileWriter::writeTrackEvents() {
    const SongDocument& song = *document;
    uint32_t count = 15;  // the 12 template bytes from offset 22 on and the 3 tempo bytes
    uint32_t delta = 0;
    int toggle = 0;  // the 7/8 tick alternation at 1/64, across the whole export
    bool statusWritten = false;
    write24(microsecondsPerQuarter(song.tempo));

    const int quantization = exportQuantization(song);
    const int stride = 16 / quantization;
    const uint8_t status = static_cast<uint8_t>(0x90 + exportChannel(song) - 1);
    for (int entry = 0; entry < kSongEntries; ++entry) {
        char digit = song.songVector[entry];
        if (digit < '1' || digit > '8') break;
        int p = digit - '1';
        for (int s = 0; s < kSteps; s += stride) {
            bool anyNote = false;
            for (int r = 0; r < kRows; ++r) {
                uint8_t cell = song.patterns[p][r][s];
                if (cell == 0 || !rowExports(song, r, allRows)) continue;
                count += static_cast<uint32_t>(writeVarLength(delta));
                delta = 0;
                if (!statusWritten) {
                    // The only status byte of the track; every later event runs under it.
                    stream_.putByte(status);
                    statusWritten = true;
                    ++count;
                }
                stream_.putByte(static_cast<uint8_t>(song.instruments[r].key));
                stream_.putByte(exportVelocity(cell));
                count += 2;
                anyNote = true;
            }
            if (quantization == 16) {
                delta += static_cast<uint32_t>(7 + toggle);
                toggle = 1 - toggle;
            } else {
                delta += kTicksPerQuarter / static_cast<uint32_t>(quantization);
            }
            if (anyNote) {
                count += static_cast<uint32_t>(writeNoteOffs(p, s, delta));
                delta = 0;
            }
        }
    }
    // The end of track falls on the last note-off; time after it is dropped.
    const uint8_t endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    stream_.write(endOfTrack, sizeof endOfTrack);
    count += 4;
    stream_.seek(kTrackLengthAt);
    write24(count);
}

int MidiFileWriter::writeVarLength(uint32_t value) {
    uint8_t bytes[4];
    int n = encodeVarLength(value, bytes);
    stream_.write(bytes, static_cast<size_t>(n));
    return n;
}

void MidiFileWriter::write24(uint32_t value) {
    stream_.putByte(static_cast<uint8_t>(value >> 16));
    stream_.putByte(static_cast<uint8_t>(value >> 8));
    stream_.putByte(static_cast<uint8_t>(value));
}

int MidiFileWriter::writeNoteOffs(int pattern, int step, uint32_t delta) {
    const SongDocument& song = *document;
    int written = 0;
    for (int r = 0; r < kRows; ++r) {
        if (song.patterns[pattern][r][step] == 0 || !rowExports(song, r, allRows)) continue;
        written += writeVarLength(delta);
        delta = 0;
        // A note-on with velocity 0 under running status is the note-off.
        stream_.putByte(static_cast<uint8_t>(song.instruments[r].key));
        stream_.putByte(0);
        written += 2;
    }
    return written;
}

}  // namespace kv
