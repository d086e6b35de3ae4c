/*
 * Maps each command code to the handler that carries it out, in one constant table searched from
 * the top. Adding a command means adding a row; the lookup itself needs no change. Handlers
 * receive the code again when called, which lets related codes share one function.
 */
#include "app/command_table.h"

#include "app/commands.h"

namespace kv {

namespace {

using namespace command;

// The order of rows has no effect as long as each code appears once; with a duplicate, the later
// row would never be found. The handlers shared by several rows tell them apart by the code: the
// rows ChoosePattern1 + 0 to + 7 cover 711 to 718, so 713 chooses pattern 3.
constexpr CommandRow kCommands[] = {
    {Quantize8, quantizeCommand},
    {Quantize16, quantizeCommand},
    {Quantize32, quantizeCommand},
    {Quantize64, quantizeCommand},
    {Quantize12, tripletQuantizeCommand},
    {Quantize24, tripletQuantizeCommand},
    {Quantize48, tripletQuantizeCommand},
    {NextPattern, nextPatternCommand},
    {PreviousPattern, previousPatternCommand},
    {ClearRow, clearRowCommand},
    {ClearColumn, clearColumnCommand},
    {RecordPattern, recordPatternCommand},
    {ToggleHit, toggleHitCommand},
    {Loudness60, loudnessCommand},
    {Loudness90, loudnessCommand},
    {Loudness127, loudnessCommand},
    {CursorHome, moveCursorCommand},
    {CursorUp, moveCursorCommand},
    {CursorLeft, moveCursorCommand},
    {CursorRight, moveCursorCommand},
    {CursorEnd, moveCursorCommand},
    {CursorDown, moveCursorCommand},
    {command::Quit, quitCommand},
    {NewFile, newFileCommand},
    {LoadPatternFile, loadPatternFileCommand},
    {SavePatternFile, savePatternFileCommand},
    {SavePatternFileAs, savePatternFileAsCommand},
    {ViewPatternFile, viewPatternFileCommand},
    {ExportMidiFile, exportMidiFileCommand},
    {AuditionRow, auditionRowCommand},
    {PlayPattern, playPatternCommand},
    {PlaySong, playSongCommand},
    {EditPatternName, editPatternNameCommand},
    {EditTempo, editTempoCommand},
    {EditIntroKey, editIntroKeyCommand},
    {EditChannel, editChannelCommand},
    {EditSongVector, editSongVectorCommand},
    {SaveDefaults, saveDefaultsCommand},
    {CopyPattern, copyPatternCommand},
    {ClearPattern, clearPatternCommand},
    {ShowClearColumnHint, clearColumnHintCommand},
    {ShowClearRowHint, clearRowHintCommand},
    {LoadInstrumentTable, loadInstrumentTableCommand},
    {SaveInstrumentTable, saveInstrumentTableCommand},
    {EditInstrument, editInstrumentCommand},
    // Beside the original's keys.
    {LiveLoop, liveLoopCommand},
    {LiveSong, liveSongCommand},
    {ChoosePattern1 + 0, choosePatternCommand},
    {ChoosePattern1 + 1, choosePatternCommand},
    {ChoosePattern1 + 2, choosePatternCommand},
    {ChoosePattern1 + 3, choosePatternCommand},
    {ChoosePattern1 + 4, choosePatternCommand},
    {ChoosePattern1 + 5, choosePatternCommand},
    {ChoosePattern1 + 6, choosePatternCommand},
    {ChoosePattern1 + 7, choosePatternCommand},
    {Undo, undoCommand},
    {Redo, redoCommand},
    {ShowHelp, helpCommand},
    {ToggleClick, toggleClickCommand},
    {TapBeat, tapTempoCommand},
    {PlayFill, playFillCommand},
    {ToggleMute, toggleMuteCommand},
    {ToggleSolo, toggleSoloCommand},
    {EditSwing, editSwingCommand},
    {EditLength, editLengthCommand},
    {SwitchGrid, switchGridCommand},
    {VelocityDown, velocityCommand},
    {VelocityUp, velocityCommand},
};

}  // namespace

// The span views the constant array above, so it stays valid for the whole run and nothing is
// copied.
std::span<const CommandRow> commandTable() {
    return kCommands;
}

// The returned pointer refers into the static table: it stays valid and the caller must not delete
// it. A linear search is enough for a table this short.
const CommandRow* findCommand(CommandCode code) {
    for (const CommandRow& row : kCommands)
        if (row.code == code) return &row;
    // NoCommand (0) has no row and ends here, as do gaps such as 710 or 719, so callers must test
    // for null before using the handler.
    return nullptr;
}

}  // namespace kv
