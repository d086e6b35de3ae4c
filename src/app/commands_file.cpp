#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/commands.h"
#include "app/menus.h"
#include "app/program.h"
#include "files/configuration.h"
#include "files/file_stream.h"
#include "files/instrument_table.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "ui/file_chooser.h"
#include "ui/status_panels.h"

namespace kv {

namespace {

constexpr int kFileNotFound = 3;
constexpr int kNoSongVector = 6;
constexpr int kCouldNotWrite = 11;

void mark(Program& program) {
    showFileState(program.console, true);
}
void unmark(Program& program) {
    showFileState(program.console, false);
}

// ask-unsaved: true when there is nothing unsaved or the user lets it go.
bool mayDropChanges(Program& program) {
    return isSaved() || askYes(program, "File not saved.OK to proceed(Y/N)");
}

// ask-overwrite: true when the name is free or the user agrees to replace the file.
bool mayWriteTo(Program& program, const char* name) {
    return !fileExists(name) || askYes(program, "File exists. Overwrite(Y/N)");
}

// Copies a prompt's answer into the name buffer. False for an answer that names no file of
// the current folder: nothing typed before the extension, or a folder in the name.
bool takeTypedName(Program& program, const char* answer) {
    std::strncpy(program.nameBuffer, answer, sizeof program.nameBuffer - 1);
    program.nameBuffer[sizeof program.nameBuffer - 1] = '\0';
    if (program.nameBuffer[0] == '.' && std::strchr(program.nameBuffer + 1, '.') == nullptr)
        return false;  // ".kvp": the prompt was left empty, so nothing is saved
    if (std::strchr(program.nameBuffer, '/') != nullptr) {
        showMessageBox(program, kCouldNotWrite);
        return false;
    }
    return true;
}

void redrawSong(Program& program) {
    drawSongVectorPanel(program.console, program.document);
    drawSettingsPanel(program.console, program.document);
    program.editor.drawGrid(grid::kLowestTopRow);
}

// Saves under a name; only a complete save clears the marker and names the current file.
void savePatternFileTo(Program& program, const std::string& name) {
    if (writePatternFile(program.document, name) == FileOutcome::Written) {
        unmark(program);
    } else {
        showMessageBox(program, kCouldNotWrite);
    }
}

}  // namespace

void newFileCommand(Program& program) {
    if (!mayDropChanges(program)) return;
    program.resetDocument();
    drawMainScreen(program);
    redrawSong(program);
    unmark(program);
}

void loadPatternFileCommand(Program& program) {
    if (!mayDropChanges(program)) return;
    FileChooser chooser;
    std::string name = chooser.choose(program.console, "*.kvp");
    switch (readPatternFile(program.document, name)) {
        case FileOutcome::Loaded:
            // Below 20 the clock keeps its rate and the tempo the value read (message 5).
            setTempoCommand(program, program.document.tempo);
            break;
        case FileOutcome::NotFound:
            showMessageBox(program, kFileNotFound);
            break;
        default:
            break;
    }
    redrawSong(program);
    unmark(program);  // also after a cancel
}

void savePatternFileCommand(Program& program) {
    const char* current = fileState().currentFileName;
    if (std::strcmp(current, "<NONAME>") == 0) {
        savePatternFileAsCommand(program);
        return;
    }
    savePatternFileTo(program, current);
}

void savePatternFileAsCommand(Program& program) {
    if (!takeTypedName(program, program.prompt.askPatternFileName(program.console))) return;
    if (!mayWriteTo(program, program.nameBuffer)) return;
    savePatternFileTo(program, program.nameBuffer);
}

void exportMidiFileCommand(Program& program) {
    std::unique_ptr<MidiFileWriter> writer(new (std::nothrow) MidiFileWriter);
    if (!writer) program.fatalOutOfMemory();
    if (!takeTypedName(program, program.prompt.askMidiFileName(program.console))) return;
    if (!mayWriteTo(program, program.nameBuffer)) return;
    switch (writer->exportSong(program.nameBuffer, program.document)) {
        case FileOutcome::NoSong:
            showMessageBox(program, kNoSongVector);
            break;
        case FileOutcome::WriteFailed:
            showMessageBox(program, kCouldNotWrite);
            break;
        default:
            break;
    }
}

void loadInstrumentTableCommand(Program& program) {
    FileChooser chooser;
    std::string name = chooser.choose(program.console, "*.kbr");
    if (readInstrumentTable(program.document, name) == FileOutcome::NotFound)
        showMessageBox(program, kFileNotFound);
    program.editor.drawGrid(grid::kLowestTopRow);
    mark(program);  // also after a cancel
}

void saveInstrumentTableCommand(Program& program) {
    if (!takeTypedName(program, program.prompt.askInstrumentFileName(program.console))) return;
    if (!mayWriteTo(program, program.nameBuffer)) return;
    if (writeInstrumentTable(program.document, program.nameBuffer) != FileOutcome::Written)
        showMessageBox(program, kCouldNotWrite);
}

void saveDefaultsCommand(Program& program) {
    if (!writeConfiguration(program.document)) showMessageBox(program, kCouldNotWrite);
}

}  // namespace kv
