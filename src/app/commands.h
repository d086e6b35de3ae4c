#pragma once
#include <cstdint>

#include "app/command_code.h"

namespace kv {

class Program;

// The command loop's steps for each command code, grouped by what they work on. The loop itself
// (command_loop.cpp) only dispatches.

/// Carries out every code but Quit.
void dispatchCommand(Program& program, CommandCode code);
/// Quit: true when the program is to end.
bool quitCommand(Program& program);

// Files: new, load, save, save as, view, MIDI export, instrument tables, save defaults.
void newFileCommand(Program& program);
void loadPatternFileCommand(Program& program);
void savePatternFileCommand(Program& program);
void savePatternFileAsCommand(Program& program);
void exportMidiFileCommand(Program& program);
void loadInstrumentTableCommand(Program& program);
void saveInstrumentTableCommand(Program& program);
void saveDefaultsCommand(Program& program);

// Editing: the grid, the pattern edits, the song vector, instruments and settings.
void editCommand(Program& program, CommandCode code);

// MIDI: playback, audition, recording; the tempo clock and the interface.
void playPatternCommand(Program& program);
void playSongCommand(Program& program);
void auditionRowCommand(Program& program);
void recordPatternCommand(Program& program);
/// Sets the tempo clock to a tempo, refusing one below 20 with message 5.
void setTempoCommand(Program& program, int16_t tempo);
/// Brings up the MIDI interface at start-up; false when it is not there.
bool bringUpMidi(Program& program);
/// Gives the MIDI interface and the tempo clock back.
void releaseMidi(Program& program);
/// Says so (message 12) when the MIDI device went away since the last key, once for each loss.
void reportLostMidiDevice(Program& program);

// Dialogs used by start-up and the loop.
/// Shows a numbered message and waits for a key.
void showMessageBox(Program& program, int number);
/// Asks a Y/N question; true only for Y.
bool askYes(Program& program, const char* question);
/// File > view: the pattern names of a chosen pattern file.
void viewPatternFileCommand(Program& program);

}  // namespace kv
