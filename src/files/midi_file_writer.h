#pragma once
#include <cstdint>
#include <string>

#include "files/file_outcome.h"
#include "files/file_stream.h"
#include "song/song_document.h"

namespace kv {

// Writes the song as a format-0 Standard MIDI File in one pass: the bytes go out through the
// stream as they are made, the track length is counted on the way and filled in at the end.
// A song whose patterns all play the original's straight 4/4 bar is written as the original wrote
// it, at 120 ticks a quarter; one with a swing, a length or a triplet grid of its own at
// 1,920, where every cell of both grids falls on a tick, with its meters and swung times.
// Used for one export.
class MidiFileWriter {
  public:
    /// Exports the song of a document; NoSong (nothing written) when the song vector is empty.
    FileOutcome exportSong(const std::string& name, const SongDocument& document);

    /// The tempo, every note event, the end of track and the track length.
    void writeTrackEvents();
    /// Writes a delta time as a variable-length quantity; the number of bytes written.
    int writeVarLength(uint32_t value);
    /// Writes the low 24 bits of a value, most significant byte first.
    void write24(uint32_t value);
    /// Writes the note-offs of one step, the first with the delta; the number of bytes written.
    int writeNoteOffs(int pattern, int step, uint32_t delta);
    /// The header, the tempo, each bar's meter where it is not 4/4 (and 4/4 again after), the
    /// notes at their swung times, the end of track and the track length, at 1,920 a quarter.
    void writeGrooveTrack();

    const SongDocument* document = nullptr;
    bool allRows = false;  // muted rows and those a solo silences are written too

  private:
    FileStream stream_;
};

/// True when some pattern plays other than the original's straight 4/4 bar, so that the export
/// needs the finer division, meters and swung times.
bool exportsGroove(const SongDocument& document);

/// The ticks a quarter note is divided into when a song exports its groove.
constexpr uint32_t kGrooveTicksPerQuarter = 1920;

/// The variable-length form of a value below 2^28 into out; the number of bytes (1..4).
int encodeVarLength(uint32_t value, uint8_t (&out)[4]);

/// Microseconds per quarter note of a tempo as the file stores them: a tempo of 0 or below
/// (a damaged file) counts as 120, and what does not fit three bytes is written as 0xFFFFFF.
uint32_t microsecondsPerQuarter(int tempo);

}  // namespace kv
