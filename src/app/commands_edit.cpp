#include "app/commands.h"
#include "app/program.h"
#include "editor/pattern_edits.h"
#include "editor/song_commands.h"
#include "ui/prompt_window.h"

namespace kv {

bool quantizeCommand(Program& program, CommandCode code) {
    program.document.quantization = static_cast<int16_t>(code);
    return true;
}

bool loudnessCommand(Program& program, CommandCode code) {
    program.document.loudness = static_cast<int16_t>(code);
    return true;
}

bool moveCursorCommand(Program& program, CommandCode code) {
    program.editor.moveCursor(code, program.document.quantization);
    return true;
}

namespace {
// While the music runs the pattern changes at the next bar line; until then it shows as chosen.
bool queueFrom(Program& program, int offset) {
    Transport& transport = program.transport;
    const int from = transport.pendingPattern().value_or(program.document.currentPattern);
    transport.choosePattern((from + offset + kPatterns) % kPatterns);
    program.liveView.refresh();
    return false;
}
}  // namespace

bool nextPatternCommand(Program& program, CommandCode) {
    if (program.transport.running()) return queueFrom(program, 1);
    nextPattern(program.document);
    return true;
}

bool previousPatternCommand(Program& program, CommandCode) {
    if (program.transport.running()) return queueFrom(program, -1);
    previousPattern(program.document);
    return true;
}

bool clearRowCommand(Program& program, CommandCode) {
    clearRow(program.document, program.editor.rowUnderCursor());
    return true;
}

bool clearColumnCommand(Program& program, CommandCode) {
    clearColumn(program.editor);
    return true;
}

bool toggleHitCommand(Program& program, CommandCode) {
    toggleHit(program.editor);
    return true;
}

bool editPatternNameCommand(Program& program, CommandCode) {
    // The prompt shows the new name on the header and leaves the cursor top-left.
    storePatternName(program.document, program.prompt.askPatternName(program.console));
    return true;
}

bool editTempoCommand(Program& program, CommandCode) {
    setTempoCommand(program, program.prompt.askTempo(program.console));
    return true;
}

bool editIntroKeyCommand(Program& program, CommandCode) {
    program.document.introKey = program.prompt.askIntroKey(program.console);
    return true;
}

bool editChannelCommand(Program& program, CommandCode) {
    setChannel(program.console, program.document, program.prompt.askChannel(program.console));
    return true;
}

bool editSongVectorCommand(Program& program, CommandCode) {
    editSongVector(program.console, program.document);
    return true;
}

bool copyPatternCommand(Program& program, CommandCode) {
    copyPattern(program.document, askCopyTarget(program.console, program.editor));
    return true;
}

bool clearPatternCommand(Program& program, CommandCode) {
    if (program.prompt.confirm(program.console, "Clear Pattern.Are you sure (Y/N)?") != 'Y')
        return false;
    clearPattern(program.document);
    return true;
}

bool clearColumnHintCommand(Program& program, CommandCode) {
    program.prompt.showClearColumnHint(program.console);
    return true;
}

bool clearRowHintCommand(Program& program, CommandCode) {
    program.prompt.showClearRowHint(program.console);
    return true;
}

bool editInstrumentCommand(Program& program, CommandCode) {
    // Every edit acts at the cursor, so it comes back to the same grid line.
    ConsoleScreen& console = program.console;
    const int line = console.whereY();
    const int row = program.prompt.editInstrumentRow(console, program.document,
                                                     program.editor.rowUnderCursor());
    mapInstrumentKey(program.document, row);
    program.editor.drawGrid(program.editor.topRow);
    console.gotoXY(1, line);
    return true;
}

}  // namespace kv
