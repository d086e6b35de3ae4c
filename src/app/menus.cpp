#include "app/menus.h"

#include "app/program.h"

namespace kv {

CommandCode readCommand(Program& program) {
    using namespace command;
    for (;;) {
        // The scan code alone decides: a letter acts alike plain, shifted, with Ctrl or Alt.
        switch (scanOf(program.console.waitKey())) {
            case scan::R:
                return RecordPattern;
            case scan::Y:
                return ClearRow;
            case scan::Z:
                return ClearColumn;
            case scan::F1:
                return PlayPattern;
            case scan::F2:
                return AuditionRow;
            case scan::Home:
                return CursorHome;
            case scan::Up:
                return CursorUp;
            case scan::Left:
                return CursorLeft;
            case scan::Right:
                return CursorRight;
            case scan::End:
                return CursorEnd;
            case scan::Down:
                return CursorDown;
            case scan::Insert:
                return ToggleHit;
            case scan::CtrlLeft:
                return PreviousPattern;
            case scan::CtrlRight:
                return NextPattern;
            default:
                break;
        }
    }
}

void drawMainScreen(Program&) {}

}  // namespace kv
