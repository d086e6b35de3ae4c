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

// Saves under a name; only a complete save names the current file and clears the marker.
Follow savePatternFileTo(Program& program, const std::string& name) {
    if (writePatternFile(program.document, name) != FileOutcome::Written) {
        showMessageBox(program, Message::CouldNotWrite);
        return Follow::Cancelled;
    }
    program.document.file.setCurrentFileName(name.c_str());
    return Follow::Unmark;
}

}  // namespace

Follow newFileCommand(Program& program, CommandCode) {
    program.live.stop();
    if (!mayDropChanges(program)) return Follow::Cancelled;
    program.resetDocument();
    program.history.clear();
    return Follow::MainScreen | Follow::SongVector | Follow::Settings | Follow::Grid |
           Follow::Unmark;
}

Follow loadPatternFileCommand(Program& program, CommandCode) {
    program.live.stop();
    if (!mayDropChanges(program)) return Follow::Cancelled;
    FileChooser chooser;
    std::optional<std::string> name = chooser.choose(program.console, "*.kvp");
    GrooveRead groove = GrooveRead::None;
    FileOutcome outcome =
        name ? readPatternFile(program.document, *name, &groove) : FileOutcome::NotFound;
    if (name && outcome == FileOutcome::Loaded) {
        program.document.file.setCurrentFileName(name->c_str());
        program.history.clear();
        // The song's fixed fields are loaded; its groove plays straight and every row is heard.
        if (groove == GrooveRead::Unreadable) showMessageBox(program, Message::GrooveUnreadable);
        // Below 20 the clock keeps its rate and the tempo the value read (its message).
        setTempoCommand(program, program.document.tempo);
        return Follow::SongVector | Follow::Settings | Follow::Grid | Follow::Unmark;
    }
    if (name) showMessageBox(program, Message::FileNotFound);
    // Nothing was replaced, so unsaved changes stay marked; the song is redrawn all the same,
    // and the command counts as cancelled.
    drawSongVectorPanel(program.console, program.document);
    program.drawSettings();
    program.editor.drawGrid(grid::kLowestTopRow);
    return Follow::Cancelled;
}

Follow savePatternFileCommand(Program& program, CommandCode code) {
    if (program.document.file.unnamed()) return savePatternFileAsCommand(program, code);
    // A copy: the name is set anew from it.
    const std::string current = program.document.file.currentFileName;
    return savePatternFileTo(program, current);
}

Follow savePatternFileAsCommand(Program& program, CommandCode) {
    if (!takeTypedName(program, program.prompt.askPatternFileName(program.console)))
        return Follow::Cancelled;
    if (!mayWriteTo(program, program.nameBuffer)) return Follow::Cancelled;
    return savePatternFileTo(program, program.nameBuffer);
}

Follow exportMidiFileCommand(Program& program, CommandCode) {
    std::unique_ptr<MidiFileWriter> writer(new (std::nothrow) MidiFileWriter);
    if (!writer) program.fatalOutOfMemory();
    if (!takeTypedName(program, program.prompt.askMidiFileName(program.console)))
        return Follow::Cancelled;
    if (!mayWriteTo(program, program.nameBuffer)) return Follow::Cancelled;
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
    return Follow::Nothing;
}

Follow loadInstrumentTableCommand(Program& program, CommandCode) {
    SongChange change(program);
    FileChooser chooser;
    std::optional<std::string> name = chooser.choose(program.console, "*.kbr");
    if (name && readInstrumentTable(program.document, *name) == FileOutcome::NotFound)
        showMessageBox(program, Message::FileNotFound);
    // The grid is redrawn and the song marked also after a cancel or a table not found.
    return change.keep(Follow::Grid | Follow::Mark);
}

Follow saveInstrumentTableCommand(Program& program, CommandCode) {
    if (!takeTypedName(program, program.prompt.askInstrumentFileName(program.console)))
        return Follow::Cancelled;
    if (!mayWriteTo(program, program.nameBuffer)) return Follow::Cancelled;
    if (writeInstrumentTable(program.document, program.nameBuffer) != FileOutcome::Written)
        showMessageBox(program, Message::CouldNotWrite);
    return Follow::Nothing;
}

Follow saveDefaultsCommand(Program& program, CommandCode) {
    if (!writeConfiguration(program.document)) showMessageBox(program, Message::CouldNotWrite);
    return Follow::Nothing;
}

Follow quitCommand(Program& program, CommandCode) {
    program.live.stop();
    if (!mayDropChanges(program)) return Follow::Cancelled;
    program.prompt.freeAnswerBuffer();
    program.releaseDocument();
    return Follow::Quit;
}

}  // namespace kv
