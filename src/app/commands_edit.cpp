#include "app/commands.h"
#include "app/program.h"
#include "editor/pattern_edits.h"
#include "editor/song_commands.h"
#include "ui/prompt_window.h"
#include "ui/status_panels.h"

namespace kv {

namespace {

// The modified marker follows what a pattern file holds: patterns, pattern names, the song
// vector, the instruments and the tempo.
void mark(Program& program) {
    showFileState(program.console, true);
}

}  // namespace

void editCommand(Program& program, CommandCode code) {
    using namespace command;
    ConsoleScreen& console = program.console;
    SongDocument& document = program.document;
    EditorScreen& editor = program.editor;
    PromptWindow& prompt = program.prompt;
    switch (code) {
        case Quantize8:
        case Quantize16:
        case Quantize32:
        case Quantize64:
            document.quantization = static_cast<int16_t>(code);
            editor.drawGrid(grid::kLowestTopRow);
            drawSettingsPanel(console, document);
            break;
        case NextPattern:
            nextPattern(document);
            editor.drawGrid(grid::kLowestTopRow);
            break;
        case PreviousPattern:
            previousPattern(document);
            editor.drawGrid(grid::kLowestTopRow);
            break;
        case ClearRow:
            clearRow(document, editor.rowUnderCursor());
            mark(program);
            editor.drawGrid(editor.topRow);
            break;
        case ClearColumn:
            clearColumn(editor);
            mark(program);
            editor.drawGrid(editor.topRow);
            break;
        case ToggleHit:
            toggleHit(editor);
            mark(program);
            break;
        case Loudness60:
        case Loudness90:
        case Loudness127:
            document.loudness = static_cast<int16_t>(code);
            drawSettingsPanel(console, document);
            break;
        case CursorHome:
        case CursorUp:
        case CursorLeft:
        case CursorRight:
        case CursorEnd:
        case CursorDown:
            editor.moveCursor(code, document.quantization);
            break;
        case EditPatternName:
            // The prompt shows the new name on the header and leaves the cursor top-left.
            storePatternName(document, prompt.askPatternName(console));
            mark(program);
            break;
        case EditTempo:
            setTempoCommand(program, prompt.askTempo(console));
            drawSettingsPanel(console, document);
            mark(program);  // also after a refused tempo
            break;
        case EditIntroKey:
            document.introKey = prompt.askIntroKey(console);
            drawSettingsPanel(console, document);
            break;
        case EditChannel:
            setChannel(console, document, prompt.askChannel(console));
            drawSettingsPanel(console, document);
            break;
        case EditSongVector:
            editSongVector(console, document);
            drawSongVectorPanel(console, document);
            mark(program);
            break;
        case CopyPattern:
            copyPattern(document, askCopyTarget(console, editor));
            mark(program);  // whatever the answer was
            break;
        case ClearPattern:
            if (prompt.confirm(console, "Clear Pattern.Are you sure (Y/N)?") != 'Y') break;
            clearPattern(document);
            mark(program);
            editor.drawGrid(grid::kLowestTopRow);
            break;
        case ShowClearColumnHint:
            prompt.showClearColumnHint(console);
            break;
        case ShowClearRowHint:
            prompt.showClearRowHint(console);
            break;
        case EditInstrument: {
            // Every edit acts at the cursor, so it comes back to the same grid line.
            const int line = console.whereY();
            const int row = prompt.editInstrumentRow(console, document, editor.rowUnderCursor());
            mapInstrumentKey(document, row);
            editor.drawGrid(editor.topRow);
            mark(program);
            console.gotoXY(1, line);
            break;
        }
        default:
            break;
    }
}

}  // namespace kv
