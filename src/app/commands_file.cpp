#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// ask-unsaved: true when there is nothing unsaved or the user lets it go.
bool mayDropChanges(Program& program) {
    return program.document.file.isSaved() || askYes(program, "File not saved.OK to proceed(Y/N)");
}

// ask-overwrite: true when the name is free or the user agrees to replace the file.
bool mayWriteTo(Program& program, const char* name) {
    return !fileExists(name) || askYes(program, "File exists. Overwrite(Y/N)");
}

// Copies a prompt's answer into the name buffer. False for an answer that names no file of
// the current folder: nothing but blanks typed before the extension, or a folder in the name.
bool takeTypedName(Program& program, const char* answer) {
    std::strncpy(program.nameBuffer, answer, sizeof program.nameBuffer - 1);
    program.nameBuffer[sizeof program.nameBuffer - 1] = '\0';
    const char* typed = program.nameBuffer + std::strspn(program.nameBuffer, " ");
    if (typed[0] == '.' && std::strchr(typed + 1, '.') == nullptr)
        return false;  // ".kvp": the prompt was left empty (or blank), so nothing is saved
    if (std::strchr(program.nameBuffer, '/') != nullptr) {
        showMessageBox(program, Message::SlashInName);
        return false;
    }
    return true;
}

// Saves under a name; only a complete save names the current file (and clears the marker).
bool savePatternFileTo(Program& program, const std::string& name) {
    if (writePatternFile(program.document, name) != FileOutcome::Written) {
        showMessageBox(program, Message::CouldNotWrite);
        return false;
    }
    program.document.file.setCurrentFileName(name.c_str());
    return true;
}

}  // namespace

bool newFileCommand(Program& program, CommandCode) {
    program.stopLive();
    if (!mayDropChanges(program)) return false;
    program.resetDocument();
    program.history.clear();
    return true;
}

bool loadPatternFileCommand(Program& program, CommandCode) {
    program.stopLive();
    if (!mayDropChanges(program)) return false;
    FileChooser chooser;
    std::optional<std::string> name = chooser.choose(program.console, "*.kvp");
    FileOutcome outcome = name ? readPatternFile(program.document, *name) : FileOutcome::NotFound;
    if (name && outcome == FileOutcome::Loaded) {
        program.document.file.setCurrentFileName(name->c_str());
        program.history.clear();
        // Below 20 the clock keeps its rate and the tempo the value read (its message).
        setTempoCommand(program, program.document.tempo);
        return true;
    }
    if (name) showMessageBox(program, Message::FileNotFound);
    // Nothing was replaced, so unsaved changes stay marked; the song is redrawn all the same.
    drawSongVectorPanel(program.console, program.document);
    program.drawSettings();
    program.editor.drawGrid(grid::kLowestTopRow);
    return false;
}

bool savePatternFileCommand(Program& program, CommandCode code) {
    if (program.document.file.unnamed()) return savePatternFileAsCommand(program, code);
    // A copy: the name is set anew from it.
    const std::string current = program.document.file.currentFileName;
    return savePatternFileTo(program, current);
}

bool savePatternFileAsCommand(Program& program, CommandCode) {
    if (!takeTypedName(program, program.prompt.askPatternFileName(program.console))) return false;
    if (!mayWriteTo(program, program.nameBuffer)) return false;
    return savePatternFileTo(program, program.nameBuffer);
}

bool exportMidiFileCommand(Program& program, CommandCode) {
    std::unique_ptr<MidiFileWriter> writer(new (std::nothrow) MidiFileWriter);
    if (!writer) program.fatalOutOfMemory();
    if (!takeTypedName(program, program.prompt.askMidiFileName(program.console))) return false;
    if (!mayWriteTo(program, program.nameBuffer)) return false;
    switch (writer->exportSong(program.nameBuffer, program.document)) {
        case FileOutcome::NoSong:
            showMessageBox(program, Message::NoSong);
            break;
        case FileOutcome::WriteFailed:
            showMessageBox(program, Message::CouldNotWrite);
            break;
        default:
            break;
    }
    return true;
}

bool loadInstrumentTableCommand(Program& program, CommandCode) {
    FileChooser chooser;
    std::optional<std::string> name = chooser.choose(program.console, "*.kbr");
    if (name && readInstrumentTable(program.document, *name) == FileOutcome::NotFound)
        showMessageBox(program, Message::FileNotFound);
    return true;
}

bool saveInstrumentTableCommand(Program& program, CommandCode) {
    if (!takeTypedName(program, program.prompt.askInstrumentFileName(program.console)))
        return false;
    if (!mayWriteTo(program, program.nameBuffer)) return false;
    if (writeInstrumentTable(program.document, program.nameBuffer) != FileOutcome::Written)
        showMessageBox(program, Message::CouldNotWrite);
    return true;
}

bool saveDefaultsCommand(Program& program, CommandCode) {
    if (!writeConfiguration(program.document)) showMessageBox(program, Message::CouldNotWrite);
    return true;
}

bool quitCommand(Program& program, CommandCode) {
    program.stopLive();
    if (!mayDropChanges(program)) return false;
    program.prompt.freeAnswerBuffer();
    program.releaseDocument();
    return true;
}

}  // namespace kv
