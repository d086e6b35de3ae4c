#include "host/terminal/curses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/restore_steps.h"
#include "host/signal_watcher.h"
#include "host/terminal/cp437.h"
#include "host/terminal/terminal_opener.h"

// term.h defines macros named like terminfo capabilities; these clash with ordinary names.
#undef lines
#undef columns

namespace kv {

struct CursesTerminal::Curses {
    SCREEN* screen = nullptr;
    FILE* in = nullptr;
    FILE* out = nullptr;
    termios saved{};
};

namespace {

// Curses colour numbers of the eight PC colours: the PC counts blue as 1 and red as 4, ANSI the
// other way round.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The most the decoder reads in one service, so a flood of input cannot hold up the program.
constexpr size_t kReadBudget = 64 * 1024;

// A terminfo string, or null when the terminal lacks it; it lives as long as the terminal.
const char* capabilityOrNull(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    return value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0' ? nullptr
                                                                                      : value;
}

// A terminfo string, or empty when the terminal lacks it.
std::string capability(const char* name) {
    const char* value = capabilityOrNull(name);
    return value ? value : "";
}

// A terminfo string without its padding ("$<5>"), to be written straight to the terminal.
std::string withoutPadding(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
            size_t end = s.find('>', i);
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

constexpr int kCellsAWord = 4;
static_assert(sizeof(ScreenCell) * kCellsAWord == sizeof(uint64_t) &&
              kScreenColumns % kCellsAWord == 0);

// True when the four cells from two places are alike.
bool sameWord(const ScreenCell* a, const ScreenCell* b) {
    uint64_t wordA = 0, wordB = 0;
    std::memcpy(&wordA, a, sizeof wordA);
    std::memcpy(&wordB, b, sizeof wordB);
    return wordA == wordB;
}

// True when a line of one image is known to equal the other's from its marks alone.
bool sameMark(const ScreenImage& a, const ScreenImage& b, int y) {
    return a.lineMarks[y] != 0 && a.lineMarks[y] == b.lineMarks[y];
}

bool sameLine(const ScreenImage& a, const ScreenImage& b, int y) {
    return sameMark(a, b, y) || std::memcmp(a.cells[y], b.cells[y], sizeof a.cells[y]) == 0;
}

// The screen curses draws on: set_term costs more than a step's own drawing, and is needed
// only where there are two.
SCREEN* selectedScreen = nullptr;

void selectScreen(SCREEN* screen) {
    if (screen == selectedScreen) return;
    set_term(screen);
    selectedScreen = screen;
}

bool sameImage(const ScreenImage& a, const ScreenImage& b) {
    if (a.cursorColumn != b.cursorColumn || a.cursorLine != b.cursorLine ||
        a.cursorVisible != b.cursorVisible)
        return false;
    for (int y = 0; y < kScreenLines; ++y)
        if (!sameLine(a, b, y)) return false;
    return true;
}

// Makes `to` a copy of `from`, copying only the lines whose marks do not tell they are equal.
void copyImage(ScreenImage& to, const ScreenImage& from) {
    for (int y = 0; y < kScreenLines; ++y)
        if (!sameMark(to, from, y)) {
            std::memcpy(to.cells[y], from.cells[y], sizeof to.cells[y]);
            to.lineMarks[y] = from.lineMarks[y];
        }
    to.cursorColumn = from.cursorColumn;
    to.cursorLine = from.cursorLine;
    to.cursorVisible = from.cursorVisible;
}

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::open(int inputFd, int outputFd, Clock& clock,
                                                     std::string& error) {
    if (!isatty(inputFd) || !isatty(outputFd)) {
        error = "standard input and output must be a terminal";
        return nullptr;
    }
    std::unique_ptr<CursesTerminal> terminal(new CursesTerminal(inputFd, outputFd, clock));
    if (!terminal->start(error)) return nullptr;
    return terminal;
}

CursesTerminal::CursesTerminal(int inputFd, int outputFd, Clock& clock)
    : inputFd_(inputFd), outputFd_(outputFd), clock_(clock), curses_(std::make_unique<Curses>()) {}

bool CursesTerminal::start(std::string& error) {
    if (tcgetattr(outputFd_, &curses_->saved) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        error = "TERM is not set, so the terminal type is unknown";
        return false;
    }
    // Curses gets copies of the descriptors, so closing its streams leaves ours open.
    int inCopy = fcntl(inputFd_, F_DUPFD_CLOEXEC, 3);
    int outCopy = fcntl(outputFd_, F_DUPFD_CLOEXEC, 3);
    curses_->in = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
    curses_->out = outCopy >= 0 ? fdopen(outCopy, "w") : nullptr;
    if (curses_->in == nullptr || curses_->out == nullptr) {
        if (curses_->in)
            fclose(curses_->in);
        else if (inCopy >= 0)
            close(inCopy);
        if (curses_->out)
            fclose(curses_->out);
        else if (outCopy >= 0)
            close(outCopy);
        curses_->in = curses_->out = nullptr;
        error = std::string("cannot open the terminal: ") + std::strerror(errno);
        return false;
    }
    curses_->screen = newterm(term, curses_->out, curses_->in);
    if (curses_->screen == nullptr) {
        error = std::string("the terminal type \"") + term + "\" is unknown to curses";
        fclose(curses_->in);
        fclose(curses_->out);
        curses_->in = curses_->out = nullptr;
        return false;
    }
    selectedScreen = curses_->screen;  // newterm made it the current one
    moves_.address = capabilityOrNull("cup");
    moves_.right = capabilityOrNull("cuf1");
    moves_.left = capabilityOrNull("cub1");
    moves_.toColumn = capabilityOrNull("hpa");
    if (moves_.address == nullptr) {
        error = std::string("the terminal type \"") + term + "\" cannot place the cursor";
        endwin();
        tcsetattr(outputFd_, TCSADRAIN, &curses_->saved);
        return false;  // the destructor frees the rest
    }

    // The undo step: curses' own ending, then the modes as they were found. The crash part writes
    // this terminal's reset sequences.
    CrashRestore crash;
    crash.fd = outputFd_;
    crash.hasMode = true;
    crash.mode = curses_->saved;
    crash.setText(withoutPadding(capability("sgr0") + capability("cnorm") + capability("rmcup")));
    restoreHandle_ = pushRestoreStep(
        [this] {
            restored_ = true;
            selectScreen(curses_->screen);
            putCursorBack();  // curses' ending moves the cursor from where it believes it is
            endwin();
            tcsetattr(outputFd_, TCSADRAIN, &curses_->saved);
        },
        crash);

    raw();  // Ctrl-C, Ctrl-Z, Ctrl-S arrive as keys, not as signals or flow control
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded here, from the bytes
    meta(stdscr, TRUE);
    typeahead(-1);  // curses must not read input to decide whether to draw
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    curs_set(0);
    cursorShown_ = false;

    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset != nullptr &&
            (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    decoder_.setUtf8(utf8_);
    for (int byte = 0; byte < 256 && utf8_; ++byte) {
        Glyph& glyph = glyphs_[byte];
        const auto wide = static_cast<wchar_t>(cp437ToUnicode(static_cast<uint8_t>(byte)));
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const size_t length = std::wcrtomb(bytes, wide, &state);
        glyph.single =
            wcwidth(wide) == 1 && length != static_cast<size_t>(-1) && length <= sizeof glyph.bytes;
        if (!glyph.single) continue;
        std::memcpy(glyph.bytes, bytes, length);
        glyph.length = static_cast<uint8_t>(length);
    }
    // acsc pairs each VT100 letter with the terminal's own character; a letter it lacks would
    // be drawn as curses' stand-in, which is the same '#' for several different glyphs.
    const std::string pairs = capability("acsc");
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) lineDrawing_ += pairs[i];
    initColours();
    learnTerminfoKeys();
    rows_ = LINES;
    columns_ = COLS;
    erase();
    wnoutrefresh(stdscr);
    doupdate();
    if (tooSmall()) askToGrow();
    return true;
}

void CursesTerminal::askToGrow() {
    // Asks the window to take 80 x 25 (xterm's window operation; others ignore it), once each
    // time it becomes too small.
    if (askedToGrow_) return;
    askedToGrow_ = true;
    static const char kResize[] = "\x1b[8;25;80t";
    (void)!write(outputFd_, kResize, sizeof kResize - 1);
}

KeyCode CursesTerminal::takeKey() {
    if (kept_.empty()) return decoder_.takeKey();
    const KeyCode key = kept_.front();
    kept_.pop_front();
    return key;
}

void CursesTerminal::sortHiddenKeys() {
    if (!decoder_.hasKey() || !tooSmall()) return;
    while (decoder_.hasKey()) {
        const KeyCode key = decoder_.takeKey();
        if (keptWhileHidden(key)) kept_.push_back(key);
    }
}

CursesTerminal::~CursesTerminal() {
    restore();
    if (curses_->screen) delscreen(curses_->screen);
    if (curses_->screen == selectedScreen) selectedScreen = nullptr;
    if (curses_->in) fclose(curses_->in);
    if (curses_->out) fclose(curses_->out);
}

// Colour pairs: one for each foreground (8 or 16) on each of the 8 backgrounds. Light grey on
// black, the commonest, is pair 0 (curses' default pair, given these colours), so 8 colours fit
// the 64 pairs of screen and the Linux console.
namespace {
short pairFor(int fg, int bg, int foregrounds) {
    int index = bg * foregrounds + fg;
    if (index == 7) return 0;
    return static_cast<short>(index < 7 ? index + 1 : index);
}
}  // namespace

void CursesTerminal::initColours() {
    colourMode_ = 0;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        colourMode_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colourMode_ = 8;
    } else {
        return;
    }
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < colourMode_; ++fg) {
            short pair = pairFor(fg, bg, colourMode_);
            if (pair == 0) continue;
            init_pair(pair, static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                      kCursesColour[bg]);
        }
}

void CursesTerminal::learnTerminfoKeys() {
    struct Capability {
        const char* name;
        KeyCode key;
    };
    static const Capability keys[] = {
        {"kf1", makeKey(scan::F1, 0)},         {"kf2", makeKey(scan::F2, 0)},
        {"kf3", makeKey(scan::F3, 0)},         {"kf4", makeKey(scan::F4, 0)},
        {"kf5", makeKey(scan::F5, 0)},         {"kf6", makeKey(scan::F6, 0)},
        {"kf7", makeKey(scan::F7, 0)},         {"kf8", makeKey(scan::F8, 0)},
        {"kf9", makeKey(scan::F9, 0)},         {"kf10", makeKey(scan::F10, 0)},
        {"kf11", makeKey(scan::F11, 0)},       {"kf12", makeKey(scan::F12, 0)},
        {"khome", makeKey(scan::Home, 0)},     {"kend", makeKey(scan::End, 0)},
        {"kich1", makeKey(scan::Insert, 0)},   {"kdch1", makeKey(scan::Delete, 0)},
        {"kpp", makeKey(scan::PageUp, 0)},     {"knp", makeKey(scan::PageDown, 0)},
        {"kcuu1", makeKey(scan::Up, 0)},       {"kcud1", makeKey(scan::Down, 0)},
        {"kcub1", makeKey(scan::Left, 0)},     {"kcuf1", makeKey(scan::Right, 0)},
        {"kLFT5", makeKey(scan::CtrlLeft, 0)}, {"kRIT5", makeKey(scan::CtrlRight, 0)},
        {"kUP5", makeKey(scan::CtrlUp, 0)},    {"kDN5", makeKey(scan::CtrlDown, 0)},
        {"kHOM5", makeKey(scan::CtrlHome, 0)}, {"kEND5", makeKey(scan::CtrlEnd, 0)},
        {"kb2", makeKey(scan::Keypad5, 0)},    {"kcbt", makeKey(scan::Tab, 0)},
        {"kent", makeKey(scan::Enter, 13)},
    };
    for (const Capability& c : keys) {
        std::string sequence = capability(c.name);
        if (!sequence.empty()) decoder_.addSequence(sequence, c.key);
    }
}

bool CursesTerminal::tooSmall() const {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;  // a terminal that does not say is taken to be large enough
    return size.ws_row < kScreenLines || size.ws_col < kScreenColumns;
}

bool CursesTerminal::followSize() {
    winsize size{};
    if (ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    if (size.ws_row == rows_ && size.ws_col == columns_) return false;
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    resizeterm(rows_, columns_);
    return true;
}

void CursesTerminal::cellStyle(uint8_t attribute, attr_t& attrs, short& pair) const {
    int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    attrs = attribute & 0x80 ? A_BLINK : A_NORMAL;
    pair = 0;
    if (colourMode_ == 16) {
        pair = pairFor(fg, bg, 16);
    } else if (colourMode_ == 8) {
        pair = pairFor(fg & 7, bg, 8);
        if (fg & 8) attrs |= A_BOLD;
    } else {
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
    }
}

void CursesTerminal::drawCell(int line, int column, uint8_t ch, uint8_t attribute) {
    attr_t attrs = A_NORMAL;
    short pair = 0;
    cellStyle(attribute, attrs, pair);
    if (utf8_) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(ch)), 0};
        cchar_t cell;
        setcchar(&cell, text, attrs, pair, nullptr);
        mvadd_wch(line, column, &cell);
    } else {
        AsciiGlyph g = cp437Fallback(ch);
        const bool drawn = g.lineDrawing && lineDrawing_.find(g.lineDrawing) != std::string::npos;
        chtype glyph = drawn ? NCURSES_ACS(g.lineDrawing) : static_cast<unsigned char>(g.ascii);
        mvaddch(line, column, glyph | attrs | COLOR_PAIR(pair));
    }
}

void CursesTerminal::showTooSmallNotice() {
    erase();
    char notice[128];
    std::snprintf(notice, sizeof notice, "Kolvane needs %d x %d; this terminal is %d x %d.",
                  kScreenColumns, kScreenLines, columns_, rows_);
    mvaddnstr(0, 0, notice, columns_);
    mvaddnstr(1, 0, "Make the window larger (or its font smaller); keys wait until then.",
              columns_);
    if (cursorShown_) curs_set(0);
    cursorShown_ = false;
}

void CursesTerminal::present(const ScreenImage& image) {
    if (restored_) return;
    // Playback pushes the screen at every step and before every wait; most pushes change
    // nothing, and then neither the terminal's size nor curses need a look. The size is read
    // again only after a resize signal, or at each push when no watcher counts them.
    const long resizes = resizeSignalCount();
    const bool sizeKnown = resizes >= 0 && resizes == sizeReadAt_;
    if (sizeKnown && !fullRedraw_ && sameImage(image, drawn_)) return;
    selectScreen(curses_->screen);  // every curses call below needs it
    if (!sizeKnown) {
        tellCursesDirectCells();  // at the places they were drawn, before the screen moves
        sizeReadAt_ = resizes;    // taken before the size, so a resize after the read counts
        if (followSize()) fullRedraw_ = true;
        if (!fullRedraw_ && sameImage(image, drawn_)) return;
    }
    if (rows_ < kScreenLines || columns_ < kScreenColumns) {
        tellCursesDirectCells();
        askToGrow();
        showTooSmallNotice();
        fullRedraw_ = true;  // once big enough, everything again
        cursorPlaced_ = false;
        update();
        return;
    }
    askedToGrow_ = false;
    const int top = (rows_ - kScreenLines) / 2, left = (columns_ - kScreenColumns) / 2;
    if (top != top_ || left != left_) {
        top_ = top;
        left_ = left;
        moves_.forget();
    }
    if (!fullRedraw_ && presentFewCells(image, top, left)) {
        copyImage(drawn_, image);
        return;
    }
    if (fullRedraw_) {
        untold_.reset();  // all is drawn again
        erase();
        clearok(curscr, TRUE);
    } else {
        tellCursesDirectCells();
    }
    for (int y = 0; y < kScreenLines; ++y)
        for (int x = 0; x < kScreenColumns; ++x) {
            const ScreenCell& cell = image.cells[y][x];
            const ScreenCell& old = drawn_.cells[y][x];
            if (fullRedraw_ || cell.ch != old.ch || cell.attr != old.attr)
                drawCell(top + y, left + x, cell.ch, cell.attr);
        }
    drawn_ = image;
    fullRedraw_ = false;
    bool show = image.cursorVisible && image.cursorLine >= 1 && image.cursorLine <= kScreenLines &&
                image.cursorColumn >= 1 && image.cursorColumn <= kScreenColumns;
    if (show) move(top + image.cursorLine - 1, left + image.cursorColumn - 1);
    if (show != cursorShown_) curs_set(show ? 1 : 0);
    cursorShown_ = show;
    update();
    cursorPlaced_ = show;  // curses leaves the terminal's cursor on the shown one
    if (show) {
        cursesLine_ = top + image.cursorLine - 1;
        cursesColumn_ = left + image.cursorColumn - 1;
    }
}

void CursesTerminal::tellCursesDirectCells() {
    if (untold_.none()) return;
    int curY = 0, curX = 0;
    getyx(curscr, curY, curX);
    for (int y = 0; y < kScreenLines; ++y)
        for (int x = 0; x < kScreenColumns; ++x) {
            if (!untold_.test(static_cast<size_t>(y * kScreenColumns + x))) continue;
            const ScreenCell& cell = drawn_.cells[y][x];
            drawCell(top_ + y, left_ + x, cell.ch, cell.attr);
            cchar_t shown;
            mvwin_wch(stdscr, top_ + y, left_ + x, &shown);
            mvwadd_wch(curscr, top_ + y, left_ + x, &shown);  // what the terminal shows
        }
    untold_.reset();
    wmove(curscr, curY, curX);  // curses' cursor stays where its last update left it
}

void CursesTerminal::putCursorBack() {
    // Curses moves the cursor relative to where it believes it is: it must be there.
    if (!cursorAway_) return;
    output_.clear();
    appendMove(output_, -1, -1, cursesLine_, cursesColumn_);
    writeOut(output_);
    cursorAway_ = false;
}

void CursesTerminal::update() {
    putCursorBack();
    directColours_.known = false;  // curses' update ends with colours of its own
    wnoutrefresh(stdscr);
    doupdate();
}

namespace {
// Where tputs and vid_puts put the bytes of a few-cell update.
std::string* fewCellsOutput = nullptr;

int appendByte(int byte) {
    fewCellsOutput->push_back(static_cast<char>(byte));
    return byte;
}

void appendCapability(std::string& out, const char* text) {
    fewCellsOutput = &out;
    tputs(text, 1, appendByte);
    fewCellsOutput = nullptr;
}
}  // namespace

void CursesTerminal::appendMove(std::string& out, int fromLine, int fromColumn, int line,
                                int column) {
    // Along the line (the playback cursor's step) a short relative move; else the address.
    // fromLine -1: the terminal's cursor is not known. The moves onto the screen's cells are
    // formatted once: a step's few moves then cost no formatting.
    if (fromLine == line && fromColumn == column) return;
    const int y = line - top_, x = column - left_;
    const bool onScreen = y >= 0 && y < kScreenLines && x >= 0 && x < kScreenColumns;
    if (fromLine == line && fromColumn >= 0) {
        if (column == fromColumn + 1 && moves_.right) {
            if (moves_.rightText.empty()) appendCapability(moves_.rightText, moves_.right);
            out += moves_.rightText;
            return;
        }
        if (column == fromColumn - 1 && moves_.left) {
            if (moves_.leftText.empty()) appendCapability(moves_.leftText, moves_.left);
            out += moves_.leftText;
            return;
        }
        if (moves_.toColumn && onScreen) {
            std::string& across = moves_.toColumns[x];
            if (across.empty()) appendCapability(across, tiparm(moves_.toColumn, column));
            out += across;
            return;
        }
    }
    if (!onScreen) return appendCapability(out, tiparm(moves_.address, line, column));
    std::string& address = moves_.addresses[y * kScreenColumns + x];
    if (address.empty()) appendCapability(address, tiparm(moves_.address, line, column));
    out += address;
}

void CursesTerminal::writeOut(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(outputFd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{outputFd_, POLLOUT, 0};
            poll(&p, 1, -1);
        } else {
            break;  // the terminal is gone; its input says so
        }
    }
}

bool CursesTerminal::presentFewCells(const ScreenImage& image, int top, int left) {
    // Only the glyphs that changed and the cursor's way to them and on to where it is shown.
    // Curses is told the cells before it next draws, and not the cursor: its next update first
    // puts the cursor back where it believes it is.
    if (!cursorPlaced_ || !image.cursorVisible || image.cursorLine < 1 ||
        image.cursorLine > kScreenLines || image.cursorColumn < 1 ||
        image.cursorColumn > kScreenColumns)
        return false;
    struct Change {
        int y, x;  // on the terminal
    };
    Change changes[kFewCells];
    int count = 0;
    for (int y = 0; y < kScreenLines; ++y) {
        if (sameLine(image, drawn_, y)) continue;
        for (int x = 0; x < kScreenColumns; ++x) {
            if (x % kCellsAWord == 0 && sameWord(image.cells[y] + x, drawn_.cells[y] + x)) {
                x += kCellsAWord - 1;  // four cells alike at once: a changed line has few changes
                continue;
            }
            const ScreenCell& cell = image.cells[y][x];
            const ScreenCell& old = drawn_.cells[y][x];
            if (cell.ch == old.ch && cell.attr == old.attr) continue;
            if (!utf8_ || count == kFewCells) return false;
            // A glyph of another width, or the last cell, which may scroll: curses knows how.
            if (!glyphs_[cell.ch].single || (top + y == rows_ - 1 && left + x == columns_ - 1))
                return false;
            changes[count++] = Change{top + y, left + x};
        }
    }
    std::string& out = output_;
    out.clear();
    // The terminal's cursor: on the shown one, then after each glyph (unknown at the right
    // margin, where it waits to wrap).
    int line = top + drawn_.cursorLine - 1, column = left + drawn_.cursorColumn - 1;
    for (int i = 0; i < count; ++i) {
        const Change& c = changes[i];
        const ScreenCell& cell = image.cells[c.y - top][c.x - left];
        attr_t attrs = A_NORMAL;
        short pair = 0;
        cellStyle(cell.attr, attrs, pair);
        appendMove(out, line, column, c.y, c.x);
        // Curses keeps these as the terminal's; it holds the pair in the attributes too, and
        // without it there takes them for other attributes, set from scratch each time. Colours
        // set by the last direct update and not changed since need nothing.
        const attr_t withPair = attrs | static_cast<attr_t>(COLOR_PAIR(pair));
        if (!directColours_.known || directColours_.attrs != withPair ||
            directColours_.pair != pair) {
            fewCellsOutput = &out;
            vid_puts(withPair, pair, nullptr, appendByte);
            fewCellsOutput = nullptr;
            directColours_ = {true, withPair, pair};
        }
        const Glyph& glyph = glyphs_[cell.ch];
        out.append(glyph.bytes, glyph.length);
        untold_.set(static_cast<size_t>((c.y - top) * kScreenColumns + (c.x - left)));
        line = c.y;
        column = c.x + 1 < columns_ ? c.x + 1 : -1;
        if (column < 0) line = -1;
    }
    const int cursorLine = top + image.cursorLine - 1, cursorColumn = left + image.cursorColumn - 1;
    appendMove(out, line, column, cursorLine, cursorColumn);
    writeOut(out);
    cursorAway_ = cursorLine != cursesLine_ || cursorColumn != cursesColumn_;
    return true;
}

void CursesTerminal::discardTypedAhead() {
    if (!gone_) readInput(clock_.now());
    decoder_.discard();
    kept_.clear();
}

void CursesTerminal::beep() {
    if (restored_) return;
    selectScreen(curses_->screen);
    ::beep();
}

void CursesTerminal::restore() {
    if (restoreHandle_ >= 0) runRestoreStep(restoreHandle_);
    restoreHandle_ = -1;
    restored_ = true;
}

void CursesTerminal::service(Nanos now, bool readable, bool hungUp) {
    if (!gone_ && !restored_ && (readable || hungUp)) readInput(now);
    decoder_.expire(now);
    sortHiddenKeys();
}

void CursesTerminal::readInput(Nanos now) {
    // Everything that is there now, so no key waits unseen behind the one that woke us.
    size_t total = 0;
    while (total < kReadBudget) {
        pollfd p{inputFd_, POLLIN, 0};
        int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        if (!(p.revents & POLLIN)) {  // hung up with nothing left to read
            gone_ = true;
            break;
        }
        uint8_t bytes[512];
        ssize_t n = read(inputFd_, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {  // end of file, or EIO once the terminal has gone
            gone_ = true;
            break;
        }
        decoder_.feed(bytes, static_cast<size_t>(n), now);
        total += static_cast<size_t>(n);
    }
    if (gone_) decoder_.expire(now + KeyDecoder::kEscapeDelay);  // an Escape typed last counts
}

std::unique_ptr<Terminal> openHostTerminal(EventWait& events, std::string& error) {
    std::unique_ptr<CursesTerminal> terminal =
        CursesTerminal::open(STDIN_FILENO, STDOUT_FILENO, events.clock(), error);
    if (!terminal) return nullptr;
    events.addSource(terminal.get());
    return terminal;
}

}  // namespace kv
