#include "app/commands.h"
#include "app/program.h"
#include "ui/file_chooser.h"
#include "ui/message_box.h"

namespace kv {

void showMessageBox(Program& program, int number) {
    showMessage(program.console, number);
}

bool askYes(Program& program, const char* question) {
    return program.prompt.confirm(program.console, question) == 'Y';
}

void viewPatternFileCommand(Program& program) {
    FileChooser chooser;
    chooser.viewPatternNames(program.console);
}

}  // namespace kv
