#include "host/terminal/curses_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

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
        return 0;
    }));
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string& out = child.output();
    const size_t b = out.find("\x1b]2;B\x07"), c = out.find("\x1b]2;C\x07");
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    const std::string mark = out.substr(b + 7, c - b - 7), after = out.substr(c + 7);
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

// Started in a small window: it asks the window to grow, says how to grow it by hand, and holds
// the keys typed meanwhile until the screen can be shown.
TEST(CursesTerminal, ASmallTerminalAsksToGrowAndHoldsTheKeysUntilItDid) {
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
                return 0;
            }
            sendReport(report, "waiting");
        }
    }));
    ASSERT_EQ(child.report(), "shown");
    EXPECT_TRUE(child.readUntil("\x1b[8;25;80t", 0));
    EXPECT_TRUE(child.readUntil("Make the window larger", 0));
    child.type("k");
    EXPECT_EQ(child.report(), "waiting");  // the key woke it, but stays unread
    child.resize(80, 25);
    EXPECT_EQ(child.report(), "k");
    int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
