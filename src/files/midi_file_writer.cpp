#include "files/midi_file_writer.h"

#include <algorithm>
#include <vector>

#include "song/groove_timing.h"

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

bool exportsGroove(const SongDocument& document) {
    for (const PatternGroove& groove : document.groove)
        if (groove.swing != PatternGroove::kStraightSwing || groove.length != kSteps ||
            groove.grid != PatternGrid::Straight)
            return true;
    return false;
}

FileOutcome MidiFileWriter::exportSong(const std::string& name, const SongDocument& song) {
    document = &song;
    if (song.songVector[0] == '0') return FileOutcome::NoSong;
    stream_.open(name, Direction::Writing, TransferMode::Raw);
    if (exportsGroove(song)) {
        writeGrooveTrack();
    } else {
        stream_.write(kTemplate, sizeof kTemplate);
        writeTrackEvents();
    }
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

namespace {
// One event of the groove track: its time in ticks, its bytes (a status byte first, always:
// meta events between the notes end running status) and its order among events at one time.
struct TrackEvent {
    uint64_t tick;
    int order;  // 0 note-off, 1 meter, 2 note-on
    std::vector<uint8_t> bytes;
};

// The tick of a place in parts of a beat, to the nearest (4,800 parts are 1,920 ticks).
uint64_t tickOfParts(int64_t parts) {
    return static_cast<uint64_t>((parts * kGrooveTicksPerQuarter * 2 + kPartsPerBeat) /
                                 (2 * kPartsPerBeat));
}

// The meter of a bar of a length in parts: sixty-fourths reduced down to quarters (48 cells
// are 3/4, 56 are 7/8), the nearest sixty-fourth for a length no power of two divides.
std::vector<uint8_t> meterOf(int64_t parts) {
    int64_t numerator = std::max<int64_t>(1, (parts + kPartsPerBeat / 32) / (kPartsPerBeat / 16));
    int power = 6;  // of the denominator: 1/64
    while (power > 2 && numerator % 2 == 0) {
        numerator /= 2;
        --power;
    }
    const auto clocksPerClick = static_cast<uint8_t>(std::max(1, 96 >> power));
    return {0xFF,
            0x58,
            0x04,
            static_cast<uint8_t>(std::min<int64_t>(numerator, 255)),
            static_cast<uint8_t>(power),
            clocksPerClick,
            0x08};
}
}  // namespace

void MidiFileWriter::writeGrooveTrack() {
    const SongDocument& song = *document;
    const uint8_t status = static_cast<uint8_t>(0x90 + exportChannel(song) - 1);
    const int16_t quantization = playedQuantization(song.quantization);
    std::vector<TrackEvent> events;
    const std::vector<uint8_t> fourFour = meterOf(4 * kPartsPerBeat);
    std::vector<uint8_t> meter = fourFour;
    events.push_back({0, 1, meter});
    int64_t bar = 0;  // the bar's start in parts of a beat
    for (int entry = 0; entry < kSongEntries; ++entry) {
        const char digit = song.songVector[entry];
        if (digit < '1' || digit > '8') break;
        const int p = digit - '1';
        const PatternGroove& groove = song.groove[p];
        const int64_t length = barParts(groove);
        // A meter at each bar that is not 4/4, and 4/4 again at the first bar after them.
        const std::vector<uint8_t> barMeter = meterOf(length);
        if (bar == 0)
            events.front().bytes = barMeter;
        else if (barMeter != fourFour || meter != fourFour)
            events.push_back({tickOfParts(bar), 1, barMeter});
        meter = barMeter;
        const int cells = patternCells(groove);
        const int stride = stepCells(groove.grid, quantization);
        for (int cell = 0; cell < cells; cell += stride) {
            const uint64_t on = tickOfParts(bar + cellPlace(groove, cell));
            // A note lasts until the next step's place, as playback cuts it there.
            const int64_t next = cell + stride < cells ? cellPlace(groove, cell + stride) : length;
            const uint64_t off = std::max(on + 1, tickOfParts(bar + next));
            for (int r = 0; r < kRows; ++r) {
                const uint8_t cellValue = song.patterns[p][r][cell];
                if (cellValue == 0 || !rowExports(song, r, allRows)) continue;
                const auto key = static_cast<uint8_t>(song.instruments[r].key);
                events.push_back({on, 2, {status, key, exportVelocity(cellValue)}});
                events.push_back({off, 0, {status, key, 0}});
            }
        }
        bar += length;
    }
    std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    const uint8_t header[14] = {'M',
                                'T',
                                'h',
                                'd',
                                0,
                                0,
                                0,
                                6,
                                0,
                                0,
                                0,
                                1,
                                static_cast<uint8_t>(kGrooveTicksPerQuarter >> 8),
                                static_cast<uint8_t>(kGrooveTicksPerQuarter & 0xFF)};
    stream_.write(header, sizeof header);
    const uint8_t trackTag[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    stream_.write(trackTag, sizeof trackTag);
    uint32_t count = 0;
    uint64_t now = 0;
    uint8_t running = 0;
    bool tempoWritten = false;
    for (const TrackEvent& event : events) {
        count += static_cast<uint32_t>(writeVarLength(static_cast<uint32_t>(event.tick - now)));
        now = event.tick;
        size_t from = 0;
        if (event.bytes[0] == 0xFF) {
            running = 0;
        } else if (event.bytes[0] == running) {
            from = 1;  // under running status, as the original's export writes its notes
        } else {
            running = event.bytes[0];
        }
        stream_.write(event.bytes.data() + from, event.bytes.size() - from);
        count += static_cast<uint32_t>(event.bytes.size() - from);
        if (!tempoWritten) {
            // The tempo follows the first meter, at time 0, as in the original's export.
            const uint8_t tempo[4] = {0x00, 0xFF, 0x51, 0x03};
            stream_.write(tempo, sizeof tempo);
            write24(microsecondsPerQuarter(song.tempo));
            count += 7;
            tempoWritten = true;
        }
    }
    const uint8_t endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    stream_.write(endOfTrack, sizeof endOfTrack);
    count += 4;
    stream_.seek(kTrackLengthAt - 1);
    stream_.putByte(static_cast<uint8_t>(count >> 24));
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
