#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "support/script_terminal.h"
#include "support/test_program.h"
#include "ui/status_panels.h"

namespace kv {

// The whole program in a folder whose kv.cfg names the rows "Drum r" with key 35 + r (1/16,
// 100 BPM) and which holds a start-screen image, so that the first key passes the start screen.
struct ProgramFixture : TestProgram {
    SongDocument defaults;  // what kv.cfg holds

    ProgramFixture() {
        for (int row = 0; row < kSlots; ++row) {
            std::snprintf(defaults.instruments[row].name, sizeof defaults.instruments[row].name,
                          "Drum %d", row);
            defaults.instruments[row].key = static_cast<int16_t>(35 + row);
        }
        defaults.quantization = 4;
        defaults.tempo = 100;
        EXPECT_TRUE(writeConfiguration(defaults));
        std::vector<char> logo(4000, 0);
        std::ofstream("kv2.lgo", std::ios::binary).write(logo.data(), logo.size());
        terminal.type(keyForChar(' '));  // "<Press any key>"
    }

    void key(uint8_t scanCode, int times = 1) {
        for (int i = 0; i < times; ++i) terminal.type(makeKey(scanCode, 0));
    }
    void letter(char c) { terminal.type(keyForChar(c)); }
};

// The program after start-up without its command loop: each test carries out commands itself,
// with the keys their dialogs read.
struct CommandFixture : ProgramFixture {
    CommandFixture() {
        program.console.waitKey();  // the start screen's key, not needed without run
        program.resetDocument();
        program.editor.drawGrid(13);
    }
    /// Carries out one command with the keys typed for it, each after a millisecond so that the
    /// screen is shown before it, then reads one more key as the command loop would; false when
    /// the command wanted more keys.
    bool execute(CommandCode code, const char* keys = "") {
        for (const char* p = keys; *p; ++p) terminal.type(keyForChar(*p), kMillisecond);
        // The loop's next key read follows, which drops whatever the command left unread. It
        // comes at once, so the screen last shown is the one of the command's last key.
        terminal.type(keyForChar(' '));
        try {
            program.execute(code);
            program.console.waitKey();
        } catch (const TerminalGone&) {
            return false;
        }
        return true;
    }
    /// Puts the edit cursor on a step of a grid line.
    void placeCursor(int line, int step) { console().gotoXY(step + 1, line); }
    /// The characters of a screen line as last shown, while the program waited for a key.
    std::string shownText(int line, int from, int to) const {
        std::string s;
        for (int c = from; c <= to; ++c)
            s += static_cast<char>(terminal.shown().cells[line - 1][c - 1].ch);
        return s;
    }
};

}  // namespace kv
