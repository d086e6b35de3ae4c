/*
 * Turns the bytes of a Standard MIDI File into lists of notes, tempos and meters ordered by time,
 * or into one message that says why it cannot. readMidiFile loads the whole file into memory and
 * hands it to parseMidiFile, which checks the header and walks the chunks. Each track chunk goes
 * to a TrackReader that appends to the shared contents, and the lists are sorted once all tracks
 * are in. The first error ends the parse, and what was collected until then is not returned.
 */
#include "files/midi_file_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "host/host_file.h"

namespace kv {

namespace {

// The attribute lets the compiler check the arguments against the pattern, as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Text beyond 255 characters is cut, not an error, so messages must stay short.
std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Puts the most significant byte first: 01 E0 gives 1 * 256 + 224 = 480. Callers make sure that n
// bytes are there, and n must not exceed 4 or the high bytes are shifted out.
uint32_t bigEndian(const uint8_t* bytes, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
    return value;
}

// Reads four bytes without a length check; callers make sure that they exist.
bool tagIs(const uint8_t* bytes, const char* tag) {
    return bytes[0] == tag[0] && bytes[1] == tag[1] && bytes[2] == tag[2] && bytes[3] == tag[3];
}

// Reads one track chunk's events into the contents; an error message, or empty.
class TrackReader {
  public:
    // The range is [begin, end) within the whole file's data, not a pointer to the chunk, so the
    // offsets in error messages count from the start of the file.
    TrackReader(const uint8_t* data, size_t begin, size_t end, int track, MidiFileContents& out)
        : data_(data), at_(begin), end_(end), track_(track), out_(out) {}

    // Each round reads a delta time and one event, and leaves at_ on the next delta time. at_
    // never passes end_, which is why the length checks below compare with end_ - at_: that
    // difference cannot wrap, while at_ + length could.
    std::string read() {
        uint64_t tick = 0;
        uint8_t running = 0;
        while (at_ < end_) {
            uint32_t delta = 0;
            if (!readVarLength(delta)) return error_;
            // Ticks add up over the whole track, events that are skipped included; leaving out
            // their deltas would move the later notes forward.
            tick += delta;
            if (at_ >= end_) return damaged("the track ends after a delta time, with no event");
            const size_t eventAt = at_;
            uint8_t first = data_[at_];
            if (first == 0xFF) {
                ++at_;
                if (at_ >= end_) return damaged("the track ends inside a meta event");
                uint8_t type = data_[at_++];
                uint32_t length = 0;
                if (!readVarLength(length)) return error_;
                if (length > end_ - at_)
                    return damagedAt(eventAt, "a meta event runs past the end of its track");
                // Running status outlives meta events, as it does system exclusive ones below.
                meta(type, data_ + at_, length, tick);
                at_ += length;
                if (type == 0x2F) return "";  // end of track: what follows in the chunk is not read
                continue;
            }
            if (first == 0xF0 || first == 0xF7) {
                // System exclusive data is skipped. Running status stays as it was: a data byte
                // after it can only mean the previous status, so such files are read as well.
                ++at_;
                uint32_t length = 0;
                if (!readVarLength(length)) return error_;
                if (length > end_ - at_)
                    return damagedAt(eventAt,
                                     "a system exclusive message runs past the end of its track");
                at_ += length;
                continue;
            }
            // 0xF7 and 0xFF were handled above, so this rejects 0xF1 to 0xF6 and 0xF8 to 0xFE.
            if (first > 0xF0)
                return damagedAt(eventAt,
                                 format("the status byte 0x%02X has no place in a file", first));
            // A message may leave out its status byte when it equals the previous one. After 90 24
            // 64, the bytes 26 50 behind the next delta are another note-on, key 38 with velocity
            // 80. In that case first is already data, so at_ stays on it.
            uint8_t status = running;
            if (first & 0x80) {
                status = first;
                ++at_;
            } else if (running == 0) {
                return damagedAt(
                    eventAt, format("the data byte 0x%02X comes before any status byte", first));
            }
            running = status;
            const uint8_t kind = status & 0xF0;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two.
            const size_t n = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (n > end_ - at_)
                return damagedAt(eventAt, "a message runs past the end of its track");
            // Data bytes have the top bit clear. A set bit means that the message was cut short,
            // and reading on would put every later event out of step.
            for (size_t i = 0; i < n; ++i)
                if (data_[at_ + i] & 0x80)
                    return damagedAt(
                        at_ + i,
                        format("the status byte 0x%02X stands where a data byte of 0x%02X belongs",
                               data_[at_ + i], status));
            // Channels are stored as 1 to 16, so status 0x99 gives channel 10. Other kinds,
            // note-offs among them, are checked and stepped over but not kept.
            if (kind == 0x90 && data_[at_ + 1] != 0) {
                // A note-on with velocity 0 is a note-off, and so is no note.
                out_.notes.push_back(MidiNote{tick, static_cast<uint8_t>((status & 0x0F) + 1),
                                              data_[at_], data_[at_ + 1], track_});
            }
            at_ += n;
        }
        return "";  // a track without an end-of-track event ends with its chunk
    }

  private:
    // Each byte gives seven bits, high ones first, and a set top bit means that more follow: 81 48
    // is 1 * 128 + 72 = 200. Four bytes give at most 28 bits, so the value cannot overflow. On
    // failure the message is left in error_ for read to return.
    bool readVarLength(uint32_t& value) {
        const size_t start = at_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_) {
                error_ = damagedAt(start, "the track ends inside a variable-length number");
                return false;
            }
            uint8_t b = data_[at_++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        error_ = damagedAt(start, "a variable-length number is longer than four bytes");
        return false;
    }

    // Tempo is in microseconds per quarter note: 07 A1 20 is 500000, or 120 beats a minute. A
    // meter stores its lower number as a power of two, so 06 03 is 6/8; the limit of 6 allows up
    // to 64 and keeps the shift small. Events with an odd length or value are passed over without
    // an error, since the caller steps over them by their length.
    void meta(uint8_t type, const uint8_t* bytes, uint32_t length, uint64_t tick) {
        if (type == 0x51 && length == 3) {
            uint32_t micros = bigEndian(bytes, 3);
            if (micros != 0) out_.tempos.push_back(MidiTempo{tick, micros});
        } else if (type == 0x58 && length >= 2 && bytes[0] != 0 && bytes[1] <= 6) {
            out_.meters.push_back(MidiMeter{tick, bytes[0], 1 << bytes[1]});
        }
        // Every other meta event (names, text, markers, key signature, ...) says nothing that
        // a drum pattern can hold.
    }

    std::string damaged(const std::string& what) { return damagedAt(at_, what); }

    std::string damagedAt(size_t offset, const std::string& what) {
        return format("damaged: track %d, byte %zu: %s", track_, offset, what.c_str());
    }

    const uint8_t* data_;
    size_t at_;
    size_t end_;
    int track_;
    MidiFileContents& out_;
    std::string error_;
};

MidiReadResult failure(const std::string& message) {
    MidiReadResult result;
    result.error = message;
    return result;
}

}  // namespace

// Checks run in the order of the bytes they need, so nothing is read before the size is known to
// cover it.
MidiReadResult parseMidiFile(const uint8_t* data, size_t size) {
    if (size < 4 || !tagIs(data, "MThd"))
        return failure("not a Standard MIDI File: it does not begin with \"MThd\"");
    const std::string cut =
        format("truncated: the file ends after %zu bytes, inside its header", size);
    if (size < 8) return failure(cut);
    const uint32_t headerLength = bigEndian(data + 4, 4);
    // A longer header is accepted and its extra bytes are skipped. With at least 6 bytes promised
    // and present, the three fields at offsets 8 to 13 can be read.
    if (headerLength < 6)
        return failure(format("damaged: the header is %u bytes long, not 6", headerLength));
    if (headerLength > size - 8) return failure(cut);

    MidiReadResult result;
    MidiFileContents& contents = result.contents;
    contents.format = static_cast<int>(bigEndian(data + 8, 2));
    const int declaredTracks = static_cast<int>(bigEndian(data + 10, 2));
    const uint32_t division = bigEndian(data + 12, 2);
    if (contents.format == 2)
        return failure(
            "format 2 (a set of independent sequences) cannot be imported; formats 0 and 1 can");
    if (contents.format > 2)
        return failure(
            format("damaged: the header names format %d, which does not exist", contents.format));
    // A set top bit marks SMPTE timing, where the high byte is the negated frame rate in two's
    // complement: 0xE7 is 231, and 256 - 231 = 25 frames.
    if (division & 0x8000) {
        int frames = 256 - static_cast<int>(division >> 8);
        return failure(
            format("the file is timed in SMPTE frames (%d frames of %u parts a second), not in "
                   "beats; only files timed in ticks per quarter note can be imported",
                   frames, division & 0xFF));
    }
    if (division == 0) return failure("damaged: the header gives 0 ticks per quarter note");
    contents.ticksPerQuarter = static_cast<int>(division);

    size_t at = 8 + headerLength;
    while (at < size) {
        if (size - at < 8) {
            if (contents.tracks >= declaredTracks) break;  // padding after the last track
            return failure(
                format("truncated: the file ends at byte %zu, inside a chunk header", size));
        }
        const bool track = tagIs(data + at, "MTrk");
        const uint32_t length = bigEndian(data + at + 4, 4);
        const size_t body = at + 8;
        // At least 8 bytes were left at this point, so body is at most size and the subtraction
        // cannot wrap.
        if (length > size - body) {
            if (!track && contents.tracks >= declaredTracks) break;  // junk after the last track
            return failure(
                format("truncated: %s %d should hold %u bytes, the file ends after %zu of them",
                       track ? "track" : "chunk", contents.tracks + 1, length, size - body));
        }
        // Tracks beyond the declared number are read as well; only too few of them is an error.
        // The count is raised first, so tracks are numbered from 1.
        if (track) {
            ++contents.tracks;
            std::string error =
                TrackReader(data, body, body + length, contents.tracks, contents).read();
            if (!error.empty()) return failure(error);
        } else {
            ++contents.skippedChunks;
        }
        // Goes by the chunk's length and not by where the reader stopped, since an end-of-track
        // event may come before the end of the chunk.
        at = body + length;
    }
    if (contents.tracks < declaredTracks)
        return failure(format("truncated: the header names %d tracks, the file holds %d",
                              declaredTracks, contents.tracks));

    // Tracks were read one after the other; a stable sort merges them in time and keeps the
    // order of the tracks for events of the same tick.
    auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // With notes at ticks 0 and 96 in track 1 and at 0 and 48 in track 2, the order becomes 0
    // (track 1), 0 (track 2), 48, 96.
    std::stable_sort(contents.notes.begin(), contents.notes.end(), byTick);
    std::stable_sort(contents.tempos.begin(), contents.tempos.end(), byTick);
    std::stable_sort(contents.meters.begin(), contents.meters.end(), byTick);
    result.ok = true;
    return result;
}

MidiReadResult readMidiFile(const std::string& path) {
    HostFile file;
    if (!file.openForReading(path)) return failure(file.whyNotOpened());
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    long got;
    while ((got = file.read(chunk, sizeof chunk)) > 0) {
        // Tested before the bytes are added, so the vector never grows past the limit; a file of
        // exactly that size is still read. The shift by 20 turns bytes into MB.
        if (bytes.size() + static_cast<size_t>(got) > kMaxMidiFileSize)
            return failure(format(
                "the file is larger than %zu MB; a drum groove is far smaller, so it is not read",
                kMaxMidiFileSize >> 20));
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Zero is the normal end. Without this test a read that broke off would be parsed and reported
    // as a truncated file.
    if (got < 0) return failure("reading it failed");
    return parseMidiFile(bytes.data(), bytes.size());
}

}  // namespace kv
