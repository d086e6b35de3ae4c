#include "app/commands.h"
#include "app/menus.h"
#include "app/program.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

bool liveLoopCommand(Program& program, CommandCode) {
    if (program.transport.running()) {
        program.stopLive();
        return true;
    }
    return deviceThere(program) && program.startLive(false);
}

bool liveSongCommand(Program& program, CommandCode) {
    if (program.transport.running()) {
        program.stopLive();
        return true;
    }
    return deviceThere(program) && program.startLive(true);
}

bool choosePatternCommand(Program& program, CommandCode code) {
    const int pattern = code - command::ChoosePattern1;
    if (program.transport.choosePattern(pattern)) return true;  // at once, as Ctrl-Left/Right
    program.liveView.refresh();
    return false;
}

namespace {

// After an undo or a redo: the tempo heard follows the tempo restored, everything the change may
// have touched is drawn again around the edit cursor, and the marker says whether this is the
// song last saved.
void showRestoredSong(Program& program, int16_t tempoBefore) {
    if (program.document.tempo != tempoBefore) {
        const int16_t restored = program.document.tempo;
        program.document.tempo = tempoBefore;
        setTempoCommand(program, restored);
    }
    ConsoleScreen& console = program.console;
    const TextState kept = console.saveTextState();
    drawSongVectorPanel(console, program.document);
    program.drawSettings();
    program.editor.drawGrid(program.editor.topRow);
    restoreTextState(console, kept);
    program.showModified(!program.history.atSaved());
    program.liveView.refresh();
}

}  // namespace

bool undoCommand(Program& program, CommandCode) {
    const int16_t tempo = program.document.tempo;
    if (!program.history.undo(program.document)) return false;
    showRestoredSong(program, tempo);
    return true;
}

bool redoCommand(Program& program, CommandCode) {
    const int16_t tempo = program.document.tempo;
    if (!program.history.redo(program.document)) return false;
    showRestoredSong(program, tempo);
    return true;
}

bool helpCommand(Program& program, CommandCode) {
    showKeyHelp(program.console);
    return true;
}

}  // namespace kv
