#include "app/command_table.h"

#include "app/commands.h"

namespace kv {

namespace {

using namespace command;
using namespace follow;

// The modified marker follows what a pattern file holds: patterns, pattern names, the song
// vector, the instruments and the tempo.
constexpr CommandRow kCommands[] = {
    {Quantize8, quantizeCommand, Grid | Settings},
    {Quantize16, quantizeCommand, Grid | Settings},
    {Quantize32, quantizeCommand, Grid | Settings},
    {Quantize64, quantizeCommand, Grid | Settings},
    {NextPattern, nextPatternCommand, Grid},
    {PreviousPattern, previousPatternCommand, Grid},
    {ClearRow, clearRowCommand, GridInPlace | Mark},
    {ClearColumn, clearColumnCommand, GridInPlace | Mark},
    {RecordPattern, recordPatternCommand, GridInPlace | Mark},
    {ToggleHit, toggleHitCommand, Mark},
    {Loudness60, loudnessCommand, Settings},
    {Loudness90, loudnessCommand, Settings},
    {Loudness127, loudnessCommand, Settings},
    {CursorHome, moveCursorCommand, Nothing},
    {CursorUp, moveCursorCommand, Nothing},
    {CursorLeft, moveCursorCommand, Nothing},
    {CursorRight, moveCursorCommand, Nothing},
    {CursorEnd, moveCursorCommand, Nothing},
    {CursorDown, moveCursorCommand, Nothing},
    {command::Quit, quitCommand, follow::Quit},
    {NewFile, newFileCommand, MainScreen | SongVector | Settings | Grid | Unmark},
    {LoadPatternFile, loadPatternFileCommand, SongVector | Settings | Grid | Unmark},
    {SavePatternFile, savePatternFileCommand, Unmark},
    {SavePatternFileAs, savePatternFileAsCommand, Unmark},
    {ViewPatternFile, viewPatternFileCommand, Nothing},
    {ExportMidiFile, exportMidiFileCommand, Nothing},
    {AuditionRow, auditionRowCommand, Nothing},
    {PlayPattern, playPatternCommand, Nothing},
    {PlaySong, playSongCommand, Grid},
    {EditPatternName, editPatternNameCommand, Mark},
    {EditTempo, editTempoCommand, Settings | Mark},  // marked also after a refused tempo
    {EditIntroKey, editIntroKeyCommand, Settings},
    {EditChannel, editChannelCommand, Settings},
    {EditSongVector, editSongVectorCommand, SongVector | Mark},
    {SaveDefaults, saveDefaultsCommand, Nothing},
    {CopyPattern, copyPatternCommand, Mark},  // whatever the answer was
    {ClearPattern, clearPatternCommand, Grid | Mark},
    {ShowClearColumnHint, clearColumnHintCommand, Nothing},
    {ShowClearRowHint, clearRowHintCommand, Nothing},
    {LoadInstrumentTable, loadInstrumentTableCommand, Grid | Mark},  // also after a cancel
    {SaveInstrumentTable, saveInstrumentTableCommand, Nothing},
    {EditInstrument, editInstrumentCommand, Mark},
    // Beside the original's keys.
    {LiveLoop, liveLoopCommand, Nothing},
    {LiveSong, liveSongCommand, Nothing},
    {ChoosePattern1 + 0, choosePatternCommand, Grid},
    {ChoosePattern1 + 1, choosePatternCommand, Grid},
    {ChoosePattern1 + 2, choosePatternCommand, Grid},
    {ChoosePattern1 + 3, choosePatternCommand, Grid},
    {ChoosePattern1 + 4, choosePatternCommand, Grid},
    {ChoosePattern1 + 5, choosePatternCommand, Grid},
    {ChoosePattern1 + 6, choosePatternCommand, Grid},
    {ChoosePattern1 + 7, choosePatternCommand, Grid},
    {Undo, undoCommand, Nothing},  // it shows what it restored and marks as the history says
    {Redo, redoCommand, Nothing},
    {ShowHelp, helpCommand, Nothing},
};

}  // namespace

std::span<const CommandRow> commandTable() {
    return kCommands;
}

const CommandRow* findCommand(CommandCode code) {
    for (const CommandRow& row : kCommands)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace kv
