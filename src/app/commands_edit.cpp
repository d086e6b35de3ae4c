#include "app/commands.h"
#include "app/program.h"
#include "editor/pattern_edits.h"
#include "editor/song_commands.h"

namespace kv {

namespace {

// The modified marker: set after every change to what a pattern file holds.
void mark(Program&) {
    fileState().modifiedMarker = '*';
}

}  // namespace

void editCommand(Program& program, CommandCode code) {
    using namespace command;
    SongDocument& document = program.document;
    EditorScreen& editor = program.editor;
    switch (code) {
        case Quantize8:
        case Quantize16:
        case Quantize32:
        case Quantize64:
            document.quantization = static_cast<int16_t>(code);
            editor.drawGrid(grid::kLowestTopRow);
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
            break;
        case CursorHome:
        case CursorUp:
        case CursorLeft:
        case CursorRight:
        case CursorEnd:
        case CursorDown:
            editor.moveCursor(code, document.quantization);
            break;
        case EditSongVector:
            editSongVector(program.console, document);
            mark(program);
            break;
        default:
            break;
    }
}

}  // namespace kv
