// kolvane_screenshots: runs the program on the test terminal with a key script and dumps the
// screen at the points the script names, for the pictures of the documentation.
//
//   kolvane_screenshots --data DIR --session FILE --out DIR
//
// The program runs in a scratch folder seeded with the files of the data folder (subfolders
// flattened, so the bundled songs are in the file chooser), on a manual clock and with no MIDI.
// The session file has one step a line ('#' starts a comment):
//
//   key NAME     one key: Enter Escape Space Backspace Tab Insert Delete Home End PageUp
//                PageDown Up Down Left Right CtrlLeft CtrlRight F1..F10, Ctrl-X or Alt-X for a
//                letter X, or a single character
//   text TEXT    the characters of TEXT, one key each
//   snap NAME    writes OUT/NAME.screen: the screen as shown when the program waits for the
//                key after it (or as the program leaves it, after the last key)
//
// Exit code 0 when the program quit after the last key with every picture taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "files/configuration.h"
#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/event_wait.h"
#include "screen_dump.h"
#include "support/script_terminal.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr Nanos kKeyDelay = 100 * kMillisecond;

std::optional<KeyCode> keyNamed(const std::string& name) {
    static const std::map<std::string, KeyCode> named = {
        {"Enter", makeKey(scan::Enter, 13)},
        {"Escape", makeKey(scan::Escape, 27)},
        {"Space", makeKey(scan::Space, ' ')},
        {"Backspace", makeKey(scan::Backspace, 8)},
        {"Tab", makeKey(scan::Tab, 9)},
        {"Insert", makeKey(scan::Insert, 0)},
        {"Delete", makeKey(scan::Delete, 0)},
        {"Home", makeKey(scan::Home, 0)},
        {"End", makeKey(scan::End, 0)},
        {"PageUp", makeKey(scan::PageUp, 0)},
        {"PageDown", makeKey(scan::PageDown, 0)},
        {"Up", makeKey(scan::Up, 0)},
        {"Down", makeKey(scan::Down, 0)},
        {"Left", makeKey(scan::Left, 0)},
        {"Right", makeKey(scan::Right, 0)},
        {"CtrlLeft", makeKey(scan::CtrlLeft, 0)},
        {"CtrlRight", makeKey(scan::CtrlRight, 0)},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 10) return makeKey(static_cast<uint8_t>(scan::F1 + n - 1), 0);
    }
    // Ctrl-X gives the letter's scan code with character 1..26, Alt-X with character 0.
    if ((name.rfind("Ctrl-", 0) == 0 && name.size() == 6) ||
        (name.rfind("Alt-", 0) == 0 && name.size() == 5)) {
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name.back())));
        if (letter < 'a' || letter > 'z') return std::nullopt;
        uint8_t scanCode = scanOf(keyForChar(letter));
        uint8_t ch = name[0] == 'C' ? static_cast<uint8_t>(letter - 'a' + 1) : 0;
        return makeKey(scanCode, ch);
    }
    if (name.size() == 1) return keyForChar(name[0]);
    return std::nullopt;
}

// The test terminal that also takes the pictures: a snap due before key i is the image the
// program presented last before it took key i.
class SnapshotTerminal : public ScriptTerminal {
  public:
    explicit SnapshotTerminal(fs::path out) : out_(std::move(out)) {}

    void addKey(KeyCode key) {
        type(key, kKeyDelay);
        ++keys_;
    }
    void addSnap(const std::string& name) { snaps_.push_back({keys_, name}); }

    KeyCode takeKey() override {
        writeSnapsDueAt(taken_);
        ++taken_;
        return ScriptTerminal::takeKey();
    }

    /// Writes the snaps left, from the image shown last.
    void writeRemainingSnaps() { writeSnapsDueAt(keys_); }
    /// Keys the program took so far.
    size_t taken() const { return taken_; }
    size_t keys() const { return keys_; }
    /// Snaps not written yet.
    size_t snapsLeft() const { return snaps_.size() - written_; }
    bool failed() const { return failed_; }

  private:
    struct Snap {
        size_t beforeKey;
        std::string name;
    };
    void writeSnapsDueAt(size_t key) {
        while (written_ < snaps_.size() && snaps_[written_].beforeKey <= key) {
            const Snap& snap = snaps_[written_++];
            fs::path file = out_ / (snap.name + ".screen");
            std::ofstream(file) << formatScreenDump(shown());
            if (!fs::exists(file)) {
                std::fprintf(stderr, "kolvane_screenshots: cannot write %s\n", file.c_str());
                failed_ = true;
            }
        }
    }

    fs::path out_;
    std::vector<Snap> snaps_;
    size_t keys_ = 0, taken_ = 0, written_ = 0;
    bool failed_ = false;
};

bool readSession(const std::string& path, SnapshotTerminal& terminal) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kolvane_screenshots: cannot open %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "key") {
            std::optional<KeyCode> key = keyNamed(rest);
            if (!key) {
                std::fprintf(stderr, "%s:%d: unknown key \"%s\"\n", path.c_str(), number,
                             rest.c_str());
                return false;
            }
            terminal.addKey(*key);
        } else if (verb == "text" && !rest.empty()) {
            for (char c : rest) terminal.addKey(keyForChar(c));
        } else if (verb == "snap" && !rest.empty() &&
                   rest.find_first_of("/\\. ") == std::string::npos) {
            terminal.addSnap(rest);
        } else {
            std::fprintf(stderr, "%s:%d: expected key NAME, text TEXT or snap NAME\n", path.c_str(),
                         number);
            return false;
        }
    }
    return true;
}

// The scratch folder the program runs in; removed at every ending, std::exit included.
fs::path gScratch;
void removeScratch() {
    if (gScratch.empty()) return;
    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(gScratch, ignored);
}

bool seedScratch(const fs::path& data) {
    char pattern[] = "/tmp/kolvane-screenshots-XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    gScratch = pattern;
    std::atexit(removeScratch);
    std::error_code error;
    if (fs::is_directory(data, error))
        for (const auto& entry : fs::recursive_directory_iterator(data, error))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), gScratch / entry.path().filename(),
                              fs::copy_options::skip_existing, error);
    return true;
}

int run(int argc, char** argv) {
    std::string data, session, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--data")
            data = argv[i + 1];
        else if (arg == "--session")
            session = argv[i + 1];
        else if (arg == "--out")
            out = argv[i + 1];
    }
    if (data.empty() || session.empty() || out.empty() || argc % 2 == 0) {
        std::fputs("Usage: kolvane_screenshots --data DIR --session FILE --out DIR\n", stderr);
        return 2;
    }
    fs::path outFolder = fs::absolute(out);
    fs::create_directories(outFolder);

    ManualClock clock;
    EventWait events(clock);
    SnapshotTerminal terminal(outFolder);
    if (!readSession(session, terminal)) return 2;
    if (!seedScratch(fs::absolute(data))) {
        std::fputs("kolvane_screenshots: cannot make a scratch folder\n", stderr);
        return 1;
    }
    fs::current_path(gScratch);
    if (!fs::exists("kv.cfg")) {
        // Without the shipped defaults the pictures show a document of the built-in defaults.
        std::fprintf(stderr, "kolvane_screenshots: no kv.cfg in %s; using built-in defaults\n",
                     data.c_str());
        SongDocument defaults;
        writeConfiguration(defaults);
    }

    events.addSource(&terminal);
    NullMidiDevice midi;
    Program program(HostParts{clock, events, terminal, midi});
    int status = program.run();
    if (status == kExitFatal && terminal.gone()) {
        // The session ran out of keys: the screen it stopped on is still in the console.
        program.console.present();
        terminal.writeRemainingSnaps();
        std::fprintf(stderr,
                     "kolvane_screenshots: the program waited for a key after the session's "
                     "last one (%zu keys taken): the session no longer fits the program\n",
                     terminal.taken());
        return 1;
    }
    terminal.writeRemainingSnaps();
    if (terminal.failed()) return 1;
    if (terminal.taken() != terminal.keys()) {
        std::fprintf(stderr, "kolvane_screenshots: the program quit after %zu of %zu keys\n",
                     terminal.taken(), terminal.keys());
        return 1;
    }
    return status;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    return kv::run(argc, argv);
}
