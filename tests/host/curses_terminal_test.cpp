#include "host/terminal/curses_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/event_wait.h"
#include "host/pty_child.h"
#include "host/signal_watcher.h"

namespace kv {
namespace {

// A screen with every byte 0..255 in its first lines, and some colours.
ScreenImage allBytesImage() {
    ScreenImage image;
    for (int i = 0; i < 256; ++i) image.cells[i / 80][i % 80] = {static_cast<uint8_t>(i), 0x07};
    image.cells[10][0] = {'B', 0x1F};    // white on blue
    image.cells[10][1] = {'R', 0x4E};    // yellow on red
    image.cells[24][79] = {0xC9, 0x07};  // the last cell too
    image.cursorVisible = false;
    return image;
}

// The child's side: the terminal on the slave, the image presented, then whatever comes next.
struct Backend {
    MonotonicClock clock;
    EventWait events{clock};
    std::unique_ptr<CursesTerminal> terminal;

    bool open(int slave, int report) {
        std::string error;
        terminal = CursesTerminal::open(slave, slave, clock, error);
        if (!terminal) {
            sendReport(report, "error: " + error);
            return false;
        }
        events.addSource(terminal.get());
        return true;
    }
    // A key, or 0 once the terminal is gone.
    KeyCode nextKey() {
        while (!terminal->keyReady()) {
            if (terminal->gone()) return 0;
            events.wait(std::nullopt);
        }
        return terminal->takeKey();
    }
};

bool hasForbiddenControl(const std::string& output, std::string& where) {
    for (size_t i = 0; i < output.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(output[i]);
        bool allowed = b == 0x1B || b == '\r' || b == '\n' || b == '\b';
        if ((b < 0x20 && !allowed) || b == 0x7F) {
            where = output.substr(i >= 20 ? i - 20 : 0, 40);
            return true;
        }
    }
    return false;
}

TEST(CursesTerminal, DrawsEveryByteAsAGlyphAndRestores) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        backend.terminal->present(allBytesImage());
        sendReport(report, backend.terminal->unicode() ? "unicode" : "ascii");
        backend.terminal->restore();
        backend.terminal->restore();  // twice is harmless
        return 0;
    }));
    EXPECT_EQ(child.report(), "unicode");
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string& out = child.output();
    std::string where;
    EXPECT_FALSE(hasForbiddenControl(out, where)) << testing::PrintToString(where);
    for (const char* glyph : {"←", "☺", "◙", "⌂", "╔", "░", "é", "■"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    // PC blue is ANSI 4, PC red ANSI 1; bright foregrounds as colours 8..15.
    EXPECT_NE(out.find("\x1b[97m\x1b[44mB"), std::string::npos);
    EXPECT_NE(out.find("\x1b[93m\x1b[41mR"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);  // the alternate screen left
    EXPECT_TRUE(sameModes(child.modesNow(), child.modesBefore()));
}

// Live play moves a mark on the grid's frame: only its glyphs and the cursor's way there and
// back go out, and curses, which did not send them, still knows the cells and colours left.
TEST(CursesTerminal, AFewChangedCellsGoOutAsTheirGlyphsAndCursesKnowsWhatTheyLeft) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        ScreenImage image;
        for (int x = 10; x <= 20; ++x) image.cells[18][x] = {0xCD, 0x1E};  // yellow on blue
        image.cursorVisible = true;
        image.cursorColumn = 3;
        image.cursorLine = 5;
        backend.terminal->present(image);
        const auto marker = [slave](const char* text) {
            (void)!write(slave, text, std::strlen(text));  // a window title: nothing moves
        };
        marker("\x1b]2;B\x07");
        image.cells[18][12] = {0x1E, 0x1E};  // the step mark
        backend.terminal->present(image);
        marker("\x1b]2;C\x07");
        for (int x = 0; x < 10; ++x) image.cells[2][x] = {'N', 0x07};
        backend.terminal->present(image);
        marker("\x1b]2;D\x07");
        // The mark taken off by curses' own update: it knows the mark is there to be drawn over.
        for (int x = 0; x < 10; ++x) image.cells[3][x] = {'M', 0x07};
        image.cells[18][12] = {0xCD, 0x1E};
        backend.terminal->present(image);
        return 0;
    }));
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string& out = child.output();
    const size_t b = out.find("\x1b]2;B\x07"), c = out.find("\x1b]2;C\x07"),
                 d = out.find("\x1b]2;D\x07");
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(d, std::string::npos);
    EXPECT_NE(out.find("═", d), std::string::npos) << out.substr(d);
    const std::string mark = out.substr(b + 7, c - b - 7), after = out.substr(c + 7, d - c - 7);
    EXPECT_NE(mark.find("▲"), std::string::npos);
    EXPECT_EQ(mark.find("\x1b[m"), std::string::npos) << mark;  // no colours set back
    EXPECT_LE(mark.size(), 30u) << mark;
    const size_t text = after.find("NNNNNNNNNN");
    ASSERT_NE(text, std::string::npos);
    // The mark's colours were left on: curses sets them back before the plain text, and does
    // not send the mark again.
    EXPECT_NE(after.substr(0, text).find("\x1b[m"), std::string::npos) << after;
    EXPECT_EQ(after.find("▲"), std::string::npos);
}

// What an xterm shows after the bytes curses and the terminal send it: the glyphs, the cursor,
// and where the cursor stood at each window title (the test's markers). Sequences it does not
// know are kept, so a test can insist there are none.
struct ShownScreen {
    std::string cells[kScreenLines][kScreenColumns];
    int line = 0, column = 0;  // 0-based; column may be kScreenColumns, waiting to wrap
    std::vector<std::pair<int, int>> cursorAtTitles;
    std::vector<std::string> unknown;

    explicit ShownScreen(const std::string& out) {
        clear();
        std::string last = " ";
        for (size_t i = 0; i < out.size();) {
            const unsigned char b = static_cast<unsigned char>(out[i]);
            if (b == 0x1B && i + 1 < out.size() && out[i + 1] == ']') {  // a title, to BEL
                const size_t end = out.find('\x07', i);
                cursorAtTitles.emplace_back(line, column);
                i = end == std::string::npos ? out.size() : end + 1;
            } else if (b == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
                size_t end = i + 2;
                while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
                if (end == out.size()) break;
                control(out.substr(i + 2, end - i - 2), out[end], last);
                i = end + 1;
            } else if (b == 0x1B) {
                i += out.compare(i + 1, 1, "(") == 0 ? 3 : 2;  // a character set, keypad modes
            } else if (b == '\r') {
                column = 0, ++i;
            } else if (b == '\n') {
                line = std::min(line + 1, kScreenLines - 1), ++i;
            } else if (b == '\b') {
                column = std::max(std::min(column, kScreenColumns - 1) - 1, 0), ++i;
            } else if (b < 0x20) {
                ++i;
            } else {
                size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                last = out.substr(i, length);
                put(last);
                i += length;
            }
        }
    }
    void clear() {
        for (auto& row : cells)
            for (std::string& cell : row) cell.assign(1, ' ');
    }
    void put(const std::string& glyph) {
        if (column == kScreenColumns) column = 0, line = std::min(line + 1, kScreenLines - 1);
        cells[line][column++] = glyph;
    }
    void control(const std::string& parameters, char final, const std::string& last) {
        if (!parameters.empty() && parameters[0] == '?') {
            if (parameters == "?1049h") clear();
            return;
        }
        int values[2] = {0, 0}, count = 0;
        for (char c : parameters) {
            if (c == ';') {
                if (++count > 1) break;
            } else if (c >= '0' && c <= '9') {
                values[count] = values[count] * 10 + (c - '0');
            }
        }
        const int n = std::max(values[0], 1);
        const int at = std::min(column, kScreenColumns - 1);
        switch (final) {
            case 'H':
                line = std::clamp(n - 1, 0, kScreenLines - 1);
                column = std::clamp(std::max(values[1], 1) - 1, 0, kScreenColumns - 1);
                break;
            case 'G':
                column = std::clamp(n - 1, 0, kScreenColumns - 1);
                break;
            case 'd':
                line = std::clamp(n - 1, 0, kScreenLines - 1);
                break;
            case 'A':
                line = std::max(line - n, 0);
                break;
            case 'B':
                line = std::min(line + n, kScreenLines - 1);
                break;
            case 'C':
                column = std::min(at + n, kScreenColumns - 1);
                break;
            case 'D':
                column = std::max(at - n, 0);
                break;
            case 'b':
                for (int k = 0; k < n; ++k) put(last);
                break;
            case 'X':
                for (int k = at; k < std::min(at + n, kScreenColumns); ++k) cells[line][k] = " ";
                break;
            case 'K':
                for (int k = at; k < kScreenColumns; ++k) cells[line][k] = " ";
                break;
            case 'J':
                if (values[0] == 2) clear();
                break;
            case 'r':  // a scrolling region, which homes the cursor
                line = column = 0;
                break;
            case 'm':
            case 't':
            case 'h':
            case 'l':
                break;
            default:
                unknown.push_back(parameters);
                unknown.back().push_back(final);
        }
    }
    std::string text(int y, int x, int length) const {
        std::string t;
        for (int k = 0; k < length; ++k) t += cells[y][x + k];
        return t;
    }
};

// The playback cursor moves at every step: the move goes out alone, as a few bytes, and curses,
// which did not send it, still draws its next update where the cells are.
TEST(CursesTerminal, ACursorOnlyMoveGoesOutAloneAndCursesStillDrawsInPlace) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        const auto marker = [slave] { (void)!write(slave, "\x1b]2;M\x07", 6); };
        ScreenImage image;
        for (int x = 0; x < 40; ++x) image.cells[4][x] = {static_cast<uint8_t>('a' + x % 26), 7};
        image.cursorLine = 5;
        image.cursorColumn = 3;
        backend.terminal->present(image);
        marker();
        for (int column : {4, 5, 6, 7, 30, 29, 1}) {
            image.cursorColumn = column;
            backend.terminal->present(image);
            backend.terminal->present(image);  // the same again: nothing goes out
            marker();
        }
        // More cells than the direct path takes, just after where curses last left the cursor,
        // so that it moves there from where it believes the cursor is.
        for (int x = 3; x < 13; ++x) image.cells[4][x] = {'X', 0x07};
        image.cursorColumn = 35;
        backend.terminal->present(image);
        marker();
        // A mark, then the cursor on: both in the one direct update.
        image.cells[4][36] = {0x1E, 0x07};
        image.cursorColumn = 36;
        backend.terminal->present(image);
        marker();
        return 0;
    }));
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string& out = child.output();
    const ShownScreen shown(out);
    EXPECT_TRUE(shown.unknown.empty()) << testing::PrintToString(shown.unknown);
    const std::vector<std::pair<int, int>> expected = {{4, 2},  {4, 3},  {4, 4}, {4, 5},  {4, 6},
                                                       {4, 29}, {4, 28}, {4, 0}, {4, 34}, {4, 35}};
    EXPECT_EQ(shown.cursorAtTitles, expected);
    EXPECT_EQ(shown.text(4, 0, 15), "abcXXXXXXXXXXno");
    EXPECT_EQ(shown.text(4, 34, 3), "ij▲");
    // A step of one column is the terminal's cursor-right alone: no colours, no other moves.
    size_t first = out.find("\x1b]2;M\x07");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.substr(first + 6, 3), "\x1b[C");
    EXPECT_EQ(out.compare(first + 9, 6, "\x1b]2;M\x07"), 0) << out.substr(first);
}

TEST(CursesTerminal, FallsBackToLineDrawingWithoutUtf8) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        std::setlocale(LC_ALL, "C");
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        backend.terminal->present(allBytesImage());
        sendReport(report, backend.terminal->unicode() ? "unicode" : "ascii");
        return 0;
    }));
    EXPECT_EQ(child.report(), "ascii");
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(child.output().find("\x1b(0"), std::string::npos);  // the line-drawing set
    for (unsigned char b : child.output()) {
        // Plain ASCII, escape sequences, and the shift bytes of the line-drawing set.
        bool allowed = b == 0x1B || b == '\r' || b == '\n' || b == '\b' || b == 0x0E || b == 0x0F;
        ASSERT_TRUE(b < 0x7F && (b >= 0x20 || allowed)) << static_cast<int>(b);
    }
}

// The grid's three loudness shades look different without UTF-8: as line drawing where the
// terminal has the letter, else as ASCII, never as curses' one stand-in for all of them.
TEST(CursesTerminal, LoudnessShadesStayThreeGlyphsWithoutUtf8) {
    struct Case {
        const char* term;
        const char* shades;  // what the terminal receives for the cells B0 B1 B2
    } cases[] = {
        {"sun", ":*#"},                // no line drawing at all
        {"xterm", ":\x1b(0a\x1b(B#"},  // the checkerboard only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtyChild child;
        ASSERT_TRUE(child.start([&c](int slave, int report) {
            std::setlocale(LC_ALL, "C");
            setenv("TERM", c.term, 1);
            Backend backend;
            if (!backend.open(slave, report)) return 1;
            ScreenImage image;
            image.cells[0][0] = {0xB0, 0x07};
            image.cells[0][1] = {0xB1, 0x07};
            image.cells[0][2] = {0xB2, 0x07};
            backend.terminal->present(image);
            sendReport(report, "drawn");
            return 0;
        }));
        EXPECT_EQ(child.report(), "drawn");
        child.finish();
        // Colours and cursor moves (CSI sequences) may come between the glyphs.
        std::string glyphs;
        const std::string& out = child.output();
        for (size_t i = 0; i < out.size(); ++i) {
            if (out.compare(i, 2, "\x1b[") != 0) {
                glyphs += out[i];
                continue;
            }
            for (i += 2; i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E);) ++i;
        }
        EXPECT_NE(glyphs.find(c.shades), std::string::npos) << testing::PrintToString(glyphs);
    }
}

TEST(CursesTerminal, DecodesTypedKeys) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        sendReport(report, "ready");
        for (int i = 0; i < 5; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "%04X", backend.nextKey());
            sendReport(report, line);
        }
        return 0;
    }));
    ASSERT_EQ(child.report(), "ready");
    // Ctrl-Left, a Ctrl-Y that raw mode keeps from being a signal, Enter, Delete, Escape alone.
    child.type("\x1b[1;5D\x19\r\x7f");
    EXPECT_EQ(child.report(), "7300");
    EXPECT_EQ(child.report(), "1519");
    EXPECT_EQ(child.report(), "1C0D");
    EXPECT_EQ(child.report(), "0E08");
    child.type("\x1b");
    EXPECT_EQ(child.report(), "011B");
    EXPECT_TRUE(WIFEXITED(child.finish()));
}

TEST(CursesTerminal, HangUpMakesTheTerminalGoneWithoutSpinning) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        signal(SIGHUP, SIG_IGN);
        Backend backend;
        if (!backend.open(slave, report)) return 1;
        sendReport(report, "ready");
        KeyCode key = backend.nextKey();
        bool quiet = backend.terminal->pollFd() < 0 && !backend.terminal->wakeTime();
        // With nothing left to watch the wait says so instead of blocking or spinning.
        bool nothing = backend.events.wait(std::nullopt) == WakeReason::Nothing;
        sendReport(report, key == 0 && quiet && nothing ? "gone" : "still there");
        return 0;
    }));
    ASSERT_EQ(child.report(), "ready");
    child.closeMaster();
    EXPECT_EQ(child.report(), "gone");
    EXPECT_TRUE(WIFEXITED(child.finish()));
}

TEST(CursesTerminal, SmallTerminalShowsANoticeUntilLargeEnough) {
    PtyChild child;
    ASSERT_TRUE(child.start([](int slave, int report) {
        SignalWatcher signals;  // the resize wakes the wait
        Backend backend;
        backend.events.addSource(&signals);
        if (!backend.open(slave, report)) return 1;
        ScreenImage image = allBytesImage();
        for (;;) {
            backend.terminal->present(image);
            sendReport(report, "shown");
            if (backend.events.wait(std::nullopt) == WakeReason::Nothing) return 1;
            if (backend.terminal->keyReady()) return 0;
        }
    }));
    ASSERT_EQ(child.report(), "shown");
    size_t mark = child.output().size();
    child.resize(60, 20);
    EXPECT_TRUE(child.readUntil("Kolvane needs 80 x 25; this terminal is 60 x 20.", mark));
    mark = child.output().size();
    child.resize(100, 30);
    EXPECT_TRUE(child.readUntil("╔", mark));  // drawn again from the last image
    child.type("q");
    int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Started in a small window: it asks the window to grow, says how to grow it by hand, and drops
// the keys typed meanwhile (no rule keeps any), so none acts later unseen; each time the window
// becomes too small again it asks again.
TEST(CursesTerminal, ASmallTerminalAsksToGrowEachTimeAndDropsTheKeysTypedMeanwhile) {
    PtyChild child;
    child.startColumns = 60;
    child.startLines = 20;
    ASSERT_TRUE(child.start([](int slave, int report) {
        SignalWatcher signals;
        Backend backend;
        backend.events.addSource(&signals);
        if (!backend.open(slave, report)) return 1;
        ScreenImage image = allBytesImage();
        backend.terminal->present(image);
        sendReport(report, "shown");
        for (;;) {
            if (backend.events.wait(std::nullopt) == WakeReason::Nothing) return 1;
            backend.terminal->present(image);
            if (backend.terminal->keyReady()) {
                sendReport(report,
                           std::string(1, static_cast<char>(charOf(backend.terminal->takeKey()))));
                continue;
            }
            sendReport(report, "waiting");
        }
    }));
    ASSERT_EQ(child.report(), "shown");
    EXPECT_TRUE(child.readUntil("\x1b[8;25;80t", 0));
    EXPECT_TRUE(child.readUntil("Make the window larger", 0));
    child.type("k");
    EXPECT_EQ(child.report(), "waiting");  // the key woke it, and was dropped
    child.resize(80, 25);
    // Each wake-up reports; the first key read after the window grew is the one typed then.
    auto nextKey = [&child] {
        std::string report = child.report();
        while (report == "waiting") report = child.report();
        return report;
    };
    child.type("q");
    EXPECT_EQ(nextKey(), "q") << "a key typed while small came back";
    size_t mark = child.output().size();
    child.resize(70, 20);
    EXPECT_TRUE(child.readUntil("\x1b[8;25;80t", mark)) << "asked again";
    child.type("z");
    // Time for the child to read the key while the window is still small (it reports nothing
    // that tells a dropped key from no key).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child.resize(80, 25);
    child.type("w");
    EXPECT_EQ(nextKey(), "w");
    child.closeMaster();
    child.finish();
}

// A child that has the terminal in raw mode on the alternate screen when a signal comes.
void runUntilSignalled(PtyChild& child, bool abortItself) {
    ASSERT_TRUE(child.start([abortItself](int slave, int report) {
        SignalWatcher signals;
        Backend backend;
        backend.events.addSource(&signals);
        if (!backend.open(slave, report)) return 1;
        backend.terminal->present(allBytesImage());
        sendReport(report, "ready");
        if (abortItself && backend.nextKey()) abort();  // a crash of its own, on a key
        for (;;) backend.events.wait(std::nullopt);
    }));
    ASSERT_EQ(child.report(), "ready");
    EXPECT_FALSE(sameModes(child.modesNow(), child.modesBefore()));  // raw now
}

TEST(CursesTerminal, EndingAndCrashSignalsRestoreTheTerminal) {
    struct Case {
        int signal;
        bool abortItself;
    };
    for (Case c :
         {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGSEGV, false}, Case{SIGABRT, true}}) {
        SCOPED_TRACE(strsignal(c.signal));
        PtyChild child;
        runUntilSignalled(child, c.abortItself);
        size_t mark = child.output().size();
        if (c.abortItself)
            child.type("x");
        else
            child.signal(c.signal);
        int status = child.finish();
        // Ended by the signal itself, as the shell should see it.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(sameModes(child.modesNow(), child.modesBefore()));
        std::string after = child.output().substr(mark);
        EXPECT_NE(after.find("\x1b[?1049l"), std::string::npos);  // alternate screen left
        EXPECT_NE(after.find("\x1b[?25h"), std::string::npos);    // cursor shown
    }
}

}  // namespace
}  // namespace kv
