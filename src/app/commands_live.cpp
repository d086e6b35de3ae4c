#include "app/commands.h"
#include "app/menus.h"
#include "app/program.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

namespace {
// Stops what plays, or starts the live loop (song: of the song); the grid is left as it is.
Follow startOrStopLive(Program& program, bool song) {
    if (program.transport.running()) {
        program.live.stop();
        return Follow::Nothing;
    }
    if (!deviceThere(program) || !program.live.start(song)) return Follow::Cancelled;
    return Follow::Nothing;
}
}  // namespace

Follow liveLoopCommand(Program& program, CommandCode) {
    // While the song plays, Space loops the pattern that sounds from the next bar line; once
    // that is asked for (or a pattern is chosen), Space stops.
    Transport& transport = program.transport;
    if (transport.state() == TransportState::PlayingSong && !transport.pendingPattern()) {
        transport.choosePattern(transport.position().pattern);
        program.liveView.refresh();
        return Follow::Cancelled;
    }
    return startOrStopLive(program, false);
}

Follow liveSongCommand(Program& program, CommandCode) {
    // While the loop plays, Enter gives way to the song at the next bar line; once that is
    // asked for, Enter stops.
    Transport& transport = program.transport;
    if (transport.state() == TransportState::PlayingPattern && !transport.songPending()) {
        if (!transport.switchToSong()) {
            showMessageBox(program, Message::NoSong);
            return Follow::Cancelled;
        }
        program.liveView.refresh();
        return Follow::Cancelled;
    }
    return startOrStopLive(program, true);
}

Follow toggleClickCommand(Program& program, CommandCode) {
    program.live.toggleClick();
    return Follow::Cancelled;  // only the bottom line changed, drawn already
}

Follow tapTempoCommand(Program& program, CommandCode) {
    // The key's time is the event wait's: the moment the key was taken.
    if (!program.live.tapTempo(program.host.clock.now())) return Follow::Cancelled;
    // A count that comes back to the tempo saved leaves the song as saved.
    program.showModified(!program.history.atSaved());
    return Follow::Settings;
}

Follow playFillCommand(Program& program, CommandCode) {
    const TransportState state = program.transport.state();
    const bool live = !program.transport.gated() && (state == TransportState::PlayingPattern ||
                                                     state == TransportState::PlayingSong);
    if (!live) return Follow::Cancelled;
    program.live.showFillAsked(true);
    // The music goes on while the digit is awaited; a digit is its own character only.
    const uint8_t key = program.console.readChar();
    program.live.showFillAsked(false);
    if (key >= '1' && key <= '8') program.transport.queueFill(key - '1');
    program.liveView.refresh();
    return Follow::Cancelled;
}

Follow choosePatternCommand(Program& program, CommandCode code) {
    const int pattern = code - command::ChoosePattern1;
    if (program.transport.choosePattern(pattern))
        return Follow::Grid;  // at once, as Ctrl-Left/Right
    // Queued for the next bar line: shown beside the grid, which stays as it is.
    program.liveView.refresh();
    return Follow::Cancelled;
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

Follow undoCommand(Program& program, CommandCode) {
    const int16_t tempo = program.document.tempo;
    if (!program.history.undo(program.document)) return Follow::Cancelled;
    showRestoredSong(program, tempo);
    return Follow::Nothing;  // all shown already, the marker as the history says
}

Follow redoCommand(Program& program, CommandCode) {
    const int16_t tempo = program.document.tempo;
    if (!program.history.redo(program.document)) return Follow::Cancelled;
    showRestoredSong(program, tempo);
    return Follow::Nothing;  // all shown already, the marker as the history says
}

Follow helpCommand(Program& program, CommandCode) {
    showKeyHelp(program.console);
    return Follow::Nothing;
}

}  // namespace kv
