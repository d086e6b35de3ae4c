/*
 * Carries out command codes by a switch: file, playback and recording commands each call a
 * function of their own, while the editing codes share editCommand. Quitting stands apart, because
 * its caller needs a yes or no: quitCommand answers with a bool, and the switch has no case for
 * the Quit code.
 */
#include "app/commands.h"
#include "app/program.h"

namespace kv {

// Whatever the called functions return is not passed on, so the caller learns nothing about the
// outcome.
void dispatchCommand(Program& program, CommandCode code) {
    using namespace command;
    switch (code) {
        case NewFile:
            newFileCommand(program);
            break;
        case LoadPatternFile:
            loadPatternFileCommand(program);
            break;
        case SavePatternFile:
            savePatternFileCommand(program);
            break;
        case SavePatternFileAs:
            savePatternFileAsCommand(program);
            break;
        case ViewPatternFile:
            viewPatternFileCommand(program);
            break;
        case ExportMidiFile:
            exportMidiFileCommand(program);
            break;
        case LoadInstrumentTable:
            loadInstrumentTableCommand(program);
            break;
        case SaveInstrumentTable:
            saveInstrumentTableCommand(program);
            break;
        case SaveDefaults:
            saveDefaultsCommand(program);
            break;
        case PlayPattern:
            playPatternCommand(program);
            break;
        case PlaySong:
            playSongCommand(program);
            break;
        case AuditionRow:
            auditionRowCommand(program);
            break;
        case RecordPattern:
            recordPatternCommand(program);
            break;
        // These codes go on with their number because it tells editCommand which edit is meant
        // and, for some, its value: Loudness90 arrives as 90, Quantize16 as 4.
        case Quantize8:
        case Quantize16:
        case Quantize32:
        case Quantize64:
        case NextPattern:
        case PreviousPattern:
        case ClearRow:
        case ClearColumn:
        case ToggleHit:
        case Loudness60:
        case Loudness90:
        case Loudness127:
        case CursorHome:
        case CursorUp:
        case CursorLeft:
        case CursorRight:
        case CursorEnd:
        case CursorDown:
        case EditPatternName:
        case EditTempo:
        case EditIntroKey:
        case EditChannel:
        case EditSongVector:
        case CopyPattern:
        case ClearPattern:
        case ShowClearColumnHint:
        case ShowClearRowHint:
        case EditInstrument:
            editCommand(program, code);
            break;
        default:
            break;  // NoCommand and every unknown code do nothing
    }
}

// True means the program may end. The question is put only when there are unsaved changes. It
// comes before anything is given up, so a refusal returns false with the answer buffer and the
// document untouched; after true the caller must not go on editing.
bool quitCommand(Program& program) {
    if (!isSaved() && !askYes(program, "File not saved.OK to proceed(Y/N)")) return false;
    program.prompt.freeAnswerBuffer();
    program.releaseDocument();
    return true;
}

}  // namespace kv
