#pragma once
#include <cstdint>

#include "app/command_code.h"
#include "app/command_follow.h"
#include "song/song_history.h"
#include "ui/message_box.h"

namespace kv {

class Program;

// The handlers of the command table (command_table.cpp), grouped by what they work on. Each
// returns what follows it, or Follow::Cancelled when it was cancelled or refused. The modified
// marker follows what a pattern file holds: patterns, pattern names, the song vector, the
// instruments and the tempo.

// A command that may change the song: what it changed is kept as one change to undo, whether it
// went through or not (a refusal changes nothing, so nothing is kept).
class SongChange {
  public:
    /// Takes the song's content as the command begins.
    explicit SongChange(Program& program);
    /// Keeps what changed since then as one change, and passes on what follows the command.
    Follow keep(Follow follow);

  private:
    Program& program_;
    SongHistory::Content before_;
};

// Files: new, load, save, save as, view, MIDI export, instrument tables, save defaults, quit.
Follow newFileCommand(Program& program, CommandCode code);
Follow loadPatternFileCommand(Program& program, CommandCode code);
Follow savePatternFileCommand(Program& program, CommandCode code);
Follow savePatternFileAsCommand(Program& program, CommandCode code);
Follow viewPatternFileCommand(Program& program, CommandCode code);
Follow exportMidiFileCommand(Program& program, CommandCode code);
Follow loadInstrumentTableCommand(Program& program, CommandCode code);
Follow saveInstrumentTableCommand(Program& program, CommandCode code);
Follow saveDefaultsCommand(Program& program, CommandCode code);
/// Quit: Follow::Quit when the program is to end, cancelled when unsaved changes are kept.
Follow quitCommand(Program& program, CommandCode code = command::Quit);

// Editing: the grid, the pattern edits, the song vector, instruments and settings.
Follow quantizeCommand(Program& program, CommandCode code);
/// Sets the quantization to 1/12, 1/24 or 1/48 of the triplet grid.
Follow tripletQuantizeCommand(Program& program, CommandCode code);
Follow loudnessCommand(Program& program, CommandCode code);
Follow moveCursorCommand(Program& program, CommandCode code);
Follow nextPatternCommand(Program& program, CommandCode code);
Follow previousPatternCommand(Program& program, CommandCode code);
Follow clearRowCommand(Program& program, CommandCode code);
Follow clearColumnCommand(Program& program, CommandCode code);
Follow toggleHitCommand(Program& program, CommandCode code);
Follow editPatternNameCommand(Program& program, CommandCode code);
Follow editTempoCommand(Program& program, CommandCode code);
Follow editIntroKeyCommand(Program& program, CommandCode code);
Follow editChannelCommand(Program& program, CommandCode code);
Follow editSongVectorCommand(Program& program, CommandCode code);
Follow copyPatternCommand(Program& program, CommandCode code);
Follow clearPatternCommand(Program& program, CommandCode code);
Follow clearColumnHintCommand(Program& program, CommandCode code);
Follow clearRowHintCommand(Program& program, CommandCode code);
Follow editInstrumentCommand(Program& program, CommandCode code);

// MIDI: playback, audition, recording; the tempo clock and the interface.
Follow playPatternCommand(Program& program, CommandCode code = command::PlayPattern);
Follow playSongCommand(Program& program, CommandCode code = command::PlaySong);
Follow auditionRowCommand(Program& program, CommandCode code = command::AuditionRow);
Follow recordPatternCommand(Program& program, CommandCode code = command::RecordPattern);
/// A MIDI device that went away is opened again; one still gone is reported (false).
bool deviceThere(Program& program);
/// Before recording: true when the MIDI device can receive; else "No MIDI input!" and false.
bool midiInputThere(Program& program);
/// Sets the tempo clock to a tempo, refusing one below 20 with its message.
void setTempoCommand(Program& program, int16_t tempo);
/// Brings up the MIDI interface at start-up; false when it is not there.
bool bringUpMidi(Program& program);
/// Stops the transport, silences what sounds and gives the MIDI interface and the tempo clock
/// back.
void releaseMidi(Program& program);
/// Says so (message 12) when the MIDI device went away since the last key and cannot be reached
/// again, once for each loss.
void reportLostMidiDevice(Program& program);

// Live play, choosing patterns, undo and help: beside the original's keys.
Follow liveLoopCommand(Program& program, CommandCode code);
Follow liveSongCommand(Program& program, CommandCode code);
Follow choosePatternCommand(Program& program, CommandCode code);
Follow undoCommand(Program& program, CommandCode code);
Follow redoCommand(Program& program, CommandCode code);
Follow helpCommand(Program& program, CommandCode code);
// The metronome, tap tempo and fills of live play.
Follow toggleClickCommand(Program& program, CommandCode code);
Follow tapTempoCommand(Program& program, CommandCode code);
/// B: reads a digit 1..8 and plays that pattern once from the next bar line; any other key
/// (Escape) cancels. Only while live play runs.
Follow playFillCommand(Program& program, CommandCode code);

// The groove: beside the original's keys. Each is one change to undo and works while the music
// plays; the next step that touches it is heard with it.
Follow toggleMuteCommand(Program& program, CommandCode code);
Follow toggleSoloCommand(Program& program, CommandCode code);
Follow editSwingCommand(Program& program, CommandCode code);
Follow editLengthCommand(Program& program, CommandCode code);
Follow switchGridCommand(Program& program, CommandCode code);
Follow velocityCommand(Program& program, CommandCode code);

// Dialogs used by start-up and the commands.
/// Shows a message and waits for a key.
void showMessageBox(Program& program, Message message);
/// Asks a Y/N question; true only for Y.
bool askYes(Program& program, const char* question);

}  // namespace kv
