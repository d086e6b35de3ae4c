#pragma once
#include <cstdint>

#include "app/command_code.h"
#include "ui/message_box.h"

namespace kv {

class Program;

// The handlers of the command table (command_table.cpp), grouped by what they work on. Each
// returns true when it went through, so that what the table says follows it is done.

// Files: new, load, save, save as, view, MIDI export, instrument tables, save defaults, quit.
bool newFileCommand(Program& program, CommandCode code);
bool loadPatternFileCommand(Program& program, CommandCode code);
bool savePatternFileCommand(Program& program, CommandCode code);
bool savePatternFileAsCommand(Program& program, CommandCode code);
bool viewPatternFileCommand(Program& program, CommandCode code);
bool exportMidiFileCommand(Program& program, CommandCode code);
bool loadInstrumentTableCommand(Program& program, CommandCode code);
bool saveInstrumentTableCommand(Program& program, CommandCode code);
bool saveDefaultsCommand(Program& program, CommandCode code);
/// Quit: true when the program is to end.
bool quitCommand(Program& program, CommandCode code = command::Quit);

// Editing: the grid, the pattern edits, the song vector, instruments and settings.
bool quantizeCommand(Program& program, CommandCode code);
bool loudnessCommand(Program& program, CommandCode code);
bool moveCursorCommand(Program& program, CommandCode code);
bool nextPatternCommand(Program& program, CommandCode code);
bool previousPatternCommand(Program& program, CommandCode code);
bool clearRowCommand(Program& program, CommandCode code);
bool clearColumnCommand(Program& program, CommandCode code);
bool toggleHitCommand(Program& program, CommandCode code);
bool editPatternNameCommand(Program& program, CommandCode code);
bool editTempoCommand(Program& program, CommandCode code);
bool editIntroKeyCommand(Program& program, CommandCode code);
bool editChannelCommand(Program& program, CommandCode code);
bool editSongVectorCommand(Program& program, CommandCode code);
bool copyPatternCommand(Program& program, CommandCode code);
bool clearPatternCommand(Program& program, CommandCode code);
bool clearColumnHintCommand(Program& program, CommandCode code);
bool clearRowHintCommand(Program& program, CommandCode code);
bool editInstrumentCommand(Program& program, CommandCode code);

// MIDI: playback, audition, recording; the tempo clock and the interface.
bool playPatternCommand(Program& program, CommandCode code = command::PlayPattern);
bool playSongCommand(Program& program, CommandCode code = command::PlaySong);
bool auditionRowCommand(Program& program, CommandCode code = command::AuditionRow);
bool recordPatternCommand(Program& program, CommandCode code = command::RecordPattern);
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
bool liveLoopCommand(Program& program, CommandCode code);
bool liveSongCommand(Program& program, CommandCode code);
bool choosePatternCommand(Program& program, CommandCode code);
bool undoCommand(Program& program, CommandCode code);
bool redoCommand(Program& program, CommandCode code);
bool helpCommand(Program& program, CommandCode code);

// Dialogs used by start-up and the commands.
/// Shows a message and waits for a key.
void showMessageBox(Program& program, Message message);
/// Asks a Y/N question; true only for Y.
bool askYes(Program& program, const char* question);

}  // namespace kv
