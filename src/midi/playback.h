#pragma once
#include <cstdint>

#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "song/song_document.h"
#include "ui/console_screen.h"

namespace kv {

// What playback and recording drive: the interface, the tick count, and the console whose
// cursor shows the step and whose keyboard ends the run.
struct Sequencer {
    ConsoleScreen& console;
    MpuPort& mpu;
    TempoClock& tempoClock;
};

constexpr uint8_t kPlaybackClosingKey = 34;
constexpr uint8_t kRecordingClosingKey = 0;

// The bytes of one step: all notes off (3), one note-on status, a pair for each of the 25 rows
// at most, and the closing pair.
struct StepBytes {
    uint8_t bytes[3 + 1 + 2 * kRows + 2];
    int count = 0;
};

/// The bytes of one step of the current pattern: all notes off, one note-on status, the step's
/// hits in row order and the closing pair (closing key, 0).
StepBytes stepNoteBytes(const SongDocument& document, int step, uint8_t closingKey);

/// Sends the bytes of `stepNoteBytes` one at a time.
void sendStepNotes(const SongDocument& document, int step, uint8_t closingKey, MpuPort& mpu);

/// Plays the current pattern (mode 0) until a key, or the song (mode 1) until a key or its end;
/// false, with nothing sent, when the song has no pattern in its first entry.
bool play(SongDocument& document, int mode, Sequencer& sequencer);

/// Sounds the instrument of a row once on the document's channel at the loudness.
void audition(const SongDocument& document, int row, MpuPort& mpu);

/// Sleeps in the event wait until the step begun at the document's mark is due.
void waitForStep(SongDocument& document, Sequencer& sequencer);

/// The pattern a song entry names (0..7), or -1 when the entry ends the song.
int songEntryPattern(char entry);

/// The note-on or note-off status of the document's channel.
uint8_t channelStatus(const SongDocument& document, uint8_t kind);

}  // namespace kv
