/*
 * Thin wrappers that pass the program's console to the message box, the prompt and the file
 * chooser.
 */
#include "app/commands.h"
#include "app/program.h"
#include "ui/file_chooser.h"
#include "ui/message_box.h"

namespace kv {

void showMessageBox(Program& program, Message message) {
    showMessage(program.console, message);
}

// Any answer other than 'Y' counts as no.
bool askYes(Program& program, const char* question) {
    return program.prompt.confirm(program.console, question) == 'Y';
}

Follow viewPatternFileCommand(Program& program, CommandCode) {
    FileChooser chooser;
    chooser.viewPatternNames(program.console);
    return Follow::Nothing;
}

}  // namespace kv
