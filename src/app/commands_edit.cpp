/*
 * Carries out the editing commands: each takes the program, changes the document or the editor,
 * and returns Follow flags that tell the caller what to redraw and whether to mark the song
 * modified. Edits of song content are bracketed by a SongChange, built before the first change and
 * kept after the last, so one command becomes one undo step. Grid, loudness, intro key and channel
 * settings skip that bracket and return no Mark. Pattern stepping has two paths, at once when
 * stopped and queued while the transport runs.
 */
#include "app/commands.h"
#include "app/program.h"
#include "editor/pattern_edits.h"
#include "editor/song_commands.h"
#include "song/groove_timing.h"
#include "ui/prompt_window.h"

namespace kv {

// The content is taken here, so the object must be built before the edit; built later, it would
// take in part of the change and undo could not restore it.
SongChange::SongChange(Program& program)
    : program_(program), before_(SongHistory::contentOf(program.document)) {}

// Compares nothing itself: it hands the earlier content and the document as it stands now to the
// history. A command that returns without calling this records no undo step.
Follow SongChange::keep(Follow follow) {
    program_.history.record(before_, program_.document);
    return follow;
}

Follow quantizeCommand(Program& program, CommandCode code) {
    // The command code doubles as the quantization value, so the codes bound to this handler must
    // be usable grid steps.
    program.document.quantization = static_cast<int16_t>(code);
    return Follow::Grid | Follow::Settings;
}

Follow tripletQuantizeCommand(Program& program, CommandCode code) {
    // Any code other than the first two falls through to kQuantization48.
    program.document.quantization = code == command::Quantize12   ? kQuantization12
                                    : code == command::Quantize24 ? kQuantization24
                                                                  : kQuantization48;
    return Follow::Grid | Follow::Settings;
}

Follow loudnessCommand(Program& program, CommandCode code) {
    // As with quantization, the code itself is the value stored.
    program.document.loudness = static_cast<int16_t>(code);
    return Follow::Settings;
}

Follow moveCursorCommand(Program& program, CommandCode code) {
    program.editor.moveCursor(code, program.document.quantization);
    return Follow::Nothing;
}

namespace {
// While the music runs the pattern changes at the next bar line; until then it shows as chosen
// beside the grid, which stays as it is.
Follow queueFrom(Program& program, int offset) {
    Transport& transport = program.transport;
    // Counts on from a pattern already queued, so two quick presses move two patterns on rather
    // than queueing the same one twice.
    const int from = transport.pendingPattern().value_or(program.document.currentPattern);
    // Adding kPatterns keeps the remainder from going negative: from pattern 0, offset -1 gives
    // kPatterns - 1, the last pattern.
    transport.choosePattern((from + offset + kPatterns) % kPatterns);
    program.liveView.refresh();
    return Follow::Cancelled;
}
}  // namespace

Follow nextPatternCommand(Program& program, CommandCode) {
    if (program.transport.running()) return queueFrom(program, 1);
    nextPattern(program.document);
    return Follow::Grid;
}

Follow previousPatternCommand(Program& program, CommandCode) {
    if (program.transport.running()) return queueFrom(program, -1);
    previousPattern(program.document);
    return Follow::Grid;
}

Follow clearRowCommand(Program& program, CommandCode) {
    SongChange change(program);
    clearRow(program.document, program.editor.rowUnderCursor());
    return change.keep(Follow::GridInPlace | Follow::Mark);
}

Follow clearColumnCommand(Program& program, CommandCode) {
    SongChange change(program);
    clearColumn(program.editor);
    return change.keep(Follow::GridInPlace | Follow::Mark);
}

Follow toggleHitCommand(Program& program, CommandCode) {
    SongChange change(program);
    toggleHit(program.editor);
    return change.keep(Follow::Mark);
}

Follow editPatternNameCommand(Program& program, CommandCode) {
    SongChange change(program);
    // The prompt shows the new name on the header and leaves the cursor top-left.
    storePatternName(program.document, program.prompt.askPatternName(program.console));
    return change.keep(Follow::Mark);
}

Follow editTempoCommand(Program& program, CommandCode) {
    SongChange change(program);
    setTempoCommand(program, program.prompt.askTempo(program.console));
    // Marked whatever the answer, a tempo refused (below 20) as well, as the original marks it.
    return change.keep(Follow::Settings | Follow::Mark);
}

Follow editIntroKeyCommand(Program& program, CommandCode) {
    program.document.introKey = program.prompt.askIntroKey(program.console);
    return Follow::Settings;
}

Follow editChannelCommand(Program& program, CommandCode) {
    setChannel(program.console, program.document, program.prompt.askChannel(program.console));
    return Follow::Settings;
}

Follow editSongVectorCommand(Program& program, CommandCode) {
    // One visit to the vector editor, however many entries it alters, is undone as a whole.
    SongChange change(program);
    editSongVector(program.console, program.document);
    return change.keep(Follow::SongVector | Follow::Mark);
}

Follow copyPatternCommand(Program& program, CommandCode) {
    SongChange change(program);
    copyPattern(program.document, askCopyTarget(program.console, program.editor));
    // Marked whatever the answer was, Esc and a pattern that is no target included.
    return change.keep(Follow::Mark);
}

Follow clearPatternCommand(Program& program, CommandCode) {
    // Asked before the content is taken; any answer but Y leaves the pattern and the history
    // untouched.
    if (program.prompt.confirm(program.console, "Clear Pattern.Are you sure (Y/N)?") != 'Y')
        return Follow::Cancelled;
    SongChange change(program);
    clearPattern(program.document);
    return change.keep(Follow::Grid | Follow::Mark);
}

Follow clearColumnHintCommand(Program& program, CommandCode) {
    program.prompt.showClearColumnHint(program.console);
    return Follow::Nothing;
}

Follow clearRowHintCommand(Program& program, CommandCode) {
    program.prompt.showClearRowHint(program.console);
    return Follow::Nothing;
}

Follow editInstrumentCommand(Program& program, CommandCode) {
    SongChange change(program);
    // Every edit acts at the cursor, so it comes back to the same grid line.
    ConsoleScreen& console = program.console;
    // Read before the prompt and the redraw, both of which write to the console.
    const int line = console.whereY();
    const int row = program.prompt.editInstrumentRow(console, program.document,
                                                     program.editor.rowUnderCursor());
    mapInstrumentKey(program.document, row);
    // Drawn from the current top row, so the grid does not scroll and the saved line still shows
    // the same instrument.
    program.editor.drawGrid(program.editor.topRow);
    console.gotoXY(1, line);
    return change.keep(Follow::Mark);
}

}  // namespace kv
