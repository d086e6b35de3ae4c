#include <algorithm>
#include <optional>

#include "app/commands.h"
#include "app/program.h"
#include "editor/groove_edits.h"

namespace kv {

namespace {

// The grid drawn anew (dimmed rows, marks, length) with the edit cursor where it was.
Follow redrawKeepingCursor(Program& program, Follow follow) {
    ConsoleScreen& console = program.console;
    const int line = console.whereY();
    int column = console.whereX();
    program.editor.drawGrid(program.editor.topRow);
    // A pattern made shorter takes the cursor back to its last cell.
    const SongDocument& document = program.document;
    const int stride = std::max(1, document.stride());
    const int length = document.groove[document.currentPattern & 7].length;
    column = std::min(column, std::max(1, (length - 1) / stride * stride + 1));
    console.gotoXY(column, line);
    return follow;
}

// A prompt's number for the current pattern: nothing typed changes nothing, a number out of
// range is refused with its message.
Follow setFromPrompt(Program& program, std::optional<int> typed, bool (*set)(SongDocument&, int),
                     Message refusal) {
    if (!typed) return Follow::Cancelled;
    SongChange change(program);
    if (!set(program.document, *typed)) {
        showMessageBox(program, refusal);
        return Follow::Cancelled;
    }
    return redrawKeepingCursor(program, change.keep(Follow::Mark));
}

}  // namespace

Follow toggleMuteCommand(Program& program, CommandCode) {
    SongChange change(program);
    toggleMute(program.document, program.editor.rowUnderCursor());
    return redrawKeepingCursor(program, change.keep(Follow::Mark));
}

Follow toggleSoloCommand(Program& program, CommandCode) {
    SongChange change(program);
    toggleSolo(program.document, program.editor.rowUnderCursor());
    return redrawKeepingCursor(program, change.keep(Follow::Mark));
}

Follow editSwingCommand(Program& program, CommandCode) {
    return setFromPrompt(program, program.prompt.askSwing(program.console), setSwing,
                         Message::SwingOutOfRange);
}

Follow editLengthCommand(Program& program, CommandCode) {
    return setFromPrompt(program, program.prompt.askLength(program.console), setLength,
                         Message::LengthOutOfRange);
}

Follow switchGridCommand(Program& program, CommandCode) {
    SongChange change(program);
    switchGrid(program.document, program.document.currentPattern);
    return redrawKeepingCursor(program, change.keep(Follow::Mark));
}

Follow velocityCommand(Program& program, CommandCode code) {
    program.editor.showVelocity = true;
    SongChange change(program);
    const int delta = code == command::VelocityUp ? kVelocityStep : -kVelocityStep;
    if (!changeVelocity(program.editor, delta)) return Follow::Cancelled;
    return change.keep(Follow::Mark);
}

}  // namespace kv
