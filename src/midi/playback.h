#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/devices/midi_message.h"
#include "midi/mpu_port.h"
#include "song/song_document.h"

namespace kv {

constexpr uint8_t kPlaybackClosingKey = 34;
constexpr uint8_t kRecordingClosingKey = 0;

// The bytes of one step: all notes off (3), one note-on status, a pair for each of the 25 rows
// at most, and the closing pair.
struct StepBytes {
    uint8_t bytes[3 + 1 + 2 * kRows + 2];
    int count = 0;
};

// The messages of one step's bytes as the interface frames them: all notes off, then the first
// pair with the note-on status and every later one under running status. They point into this
// object, which is therefore never copied.
class StepMessages {
  public:
    /// Frames a step's bytes.
    explicit StepMessages(const StepBytes& step);
    StepMessages(const StepMessages&) = delete;
    StepMessages& operator=(const StepMessages&) = delete;
    /// The messages in the order they are sent.
    std::span<const MidiMessage> messages() const { return {messages_, count_}; }

  private:
    static constexpr size_t kMost = 1 + kRows + 1;
    uint8_t framed_[kMost][3]{};
    MidiMessage messages_[kMost];
    size_t count_ = 0;
};

/// The bytes of one step of the current pattern: all notes off, one note-on status, the step's
/// hits in row order (of the rows that sound: not muted, soloed while any is) and the closing
/// pair (closing key, 0).
StepBytes stepNoteBytes(const SongDocument& document, int step, uint8_t closingKey);

/// Sends the bytes of `stepNoteBytes` as the messages they make, in one call.
void sendStepNotes(const SongDocument& document, int step, uint8_t closingKey, MpuPort& mpu);

/// Sounds the instrument of a row once on the document's channel at the loudness.
void audition(const SongDocument& document, int row, MpuPort& mpu);

/// The pattern a song entry names (0..7), or -1 when the entry ends the song.
int songEntryPattern(char entry);

/// The note-on or note-off status of the document's channel.
uint8_t channelStatus(const SongDocument& document, uint8_t kind);

}  // namespace kv
