#include "host/terminal/key_decoder.h"

#include <vector>

#include "host/terminal/cp437.h"

namespace kv {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kLongestSequence = 32;  // longer escape sequences are garbage, dropped

// Modifier bits as terminals encode them in a parameter (the parameter is 1 + these bits).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// The keys of the editing and cursor block, each with its PC scan codes plain, with Ctrl and with
// Alt (Shift gives the plain code).
enum class Nav { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete, Keypad5 };

KeyCode navKey(Nav nav, int mods) {
    struct Codes {
        uint8_t plain, ctrl, alt;
    };
    static constexpr Codes table[] = {
        {scan::Up, scan::CtrlUp, scan::AltUp},
        {scan::Down, scan::CtrlDown, scan::AltDown},
        {scan::Right, scan::CtrlRight, scan::AltRight},
        {scan::Left, scan::CtrlLeft, scan::AltLeft},
        {scan::Home, scan::CtrlHome, scan::AltHome},
        {scan::End, scan::CtrlEnd, scan::AltEnd},
        {scan::PageUp, scan::CtrlPageUp, scan::AltPageUp},
        {scan::PageDown, scan::CtrlPageDown, scan::AltPageDown},
        {scan::Insert, scan::CtrlInsert, scan::AltInsert},
        {scan::Delete, scan::CtrlDelete, scan::AltDelete},
        {scan::Keypad5, scan::CtrlKeypad5, scan::Keypad5},
    };
    const Codes& c = table[static_cast<int>(nav)];
    if (mods & kCtrl) return makeKey(c.ctrl, 0);
    if (mods & kAlt) return makeKey(c.alt, 0);
    return makeKey(c.plain, 0);
}

// Function key n (1..12) with modifiers.
KeyCode functionKey(int n, int mods) {
    if (n <= 10) {
        uint8_t offset = static_cast<uint8_t>(n - 1);
        if (mods & kCtrl) return makeKey(scan::CtrlF1 + offset, 0);
        if (mods & kAlt) return makeKey(scan::AltF1 + offset, 0);
        if (mods & kShift) return makeKey(scan::ShiftF1 + offset, 0);
        return makeKey(scan::F1 + offset, 0);
    }
    uint8_t offset = static_cast<uint8_t>(n - 11);
    if (mods & kCtrl) return makeKey(scan::CtrlF11 + offset, 0);
    if (mods & kAlt) return makeKey(scan::AltF11 + offset, 0);
    if (mods & kShift) return makeKey(scan::ShiftF11 + offset, 0);
    return makeKey(scan::F11 + offset, 0);
}

uint8_t letterScan(uint8_t lower) {
    return scanOf(keyForChar(static_cast<char>(lower)));
}

// A byte that is a key on its own.
std::optional<KeyCode> plainKey(uint8_t b) {
    switch (b) {
        case 13:
        case 10:
            return makeKey(scan::Enter, 13);
        case 9:
            return makeKey(scan::Tab, 9);
        case 8:
        case 127:
            return makeKey(scan::Backspace, 8);
        case 0:  // Ctrl-Space, Ctrl-@
            return makeKey(3, 0);
        case 28:
            return makeKey(scan::Backslash, 28);
        case 29:
            return makeKey(scan::RightBracket, 29);
        case 30:
            return makeKey(7, 30);
        case 31:
            return makeKey(scan::Minus, 31);
        default:
            break;
    }
    if (b >= 1 && b <= 26) return makeKey(letterScan(static_cast<uint8_t>('a' + b - 1)), b);
    if (b >= 0x20 && b < 0x7F) return keyForChar(static_cast<char>(b));
    return std::nullopt;
}

// Escape followed by a byte: the key with Alt held.
std::optional<KeyCode> altKey(uint8_t b) {
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    if (b >= 'a' && b <= 'z') return makeKey(letterScan(b), 0);
    if (b >= '1' && b <= '9') return makeKey(static_cast<uint8_t>(scan::AltDigit1 + b - '1'), 0);
    if (b == '0') return makeKey(scan::AltDigit1 + 9, 0);
    if (b == '-' || b == '_') return makeKey(scan::AltDigit1 + 10, 0);
    if (b == '=' || b == '+') return makeKey(scan::AltDigit1 + 11, 0);
    if (b == ' ') return makeKey(scan::Space, ' ');
    if (b == 127 || b == 8) return makeKey(scan::Backspace, 0);
    if (b == 13) return makeKey(scan::Enter, 0);
    if (b == 9) return makeKey(0xA5, 0);
    if (b >= 1 && b <= 26) return makeKey(letterScan(static_cast<uint8_t>('a' + b - 1)), 0);
    if (b > 0x20 && b < 0x7F) return makeKey(scanOf(keyForChar(static_cast<char>(b))), 0);
    return std::nullopt;
}

// The numbers of a parameter string ("1;5"); absent ones are 0. Empty when the string holds
// anything but digits and semicolons (private sequences such as mouse reports).
std::optional<std::vector<int>> parseParameters(std::string_view text) {
    std::vector<int> numbers{0};
    for (char c : text) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9') {
            if (numbers.back() < 10000) numbers.back() = numbers.back() * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

// The modifier bits of a parameter ("5" is Ctrl); 0 for none or nonsense.
int modifierBits(int parameter) {
    return parameter >= 2 && parameter <= 16 ? parameter - 1 : 0;
}

// A key that ends in a letter: ESC [ A, ESC [ 1 ; 5 D, ESC [ 5 D, ESC O P, ESC O 5 D.
std::optional<KeyCode> letterFinal(uint8_t final, int mods) {
    switch (final) {
        case 'A':
            return navKey(Nav::Up, mods);
        case 'B':
            return navKey(Nav::Down, mods);
        case 'C':
            return navKey(Nav::Right, mods);
        case 'D':
            return navKey(Nav::Left, mods);
        case 'H':
            return navKey(Nav::Home, mods);
        case 'F':
            return navKey(Nav::End, mods);
        case 'E':
            return navKey(Nav::Keypad5, mods);
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return functionKey(final - 'P' + 1, mods);
        default:
            return std::nullopt;
    }
}

// ESC [ n ~ and rxvt's ESC [ n $ / ^ / @.
std::optional<KeyCode> tildeKey(int n, int mods) {
    switch (n) {
        case 1:
        case 7:
            return navKey(Nav::Home, mods);
        case 2:
            return navKey(Nav::Insert, mods);
        case 3:
            return navKey(Nav::Delete, mods);
        case 4:
        case 8:
            return navKey(Nav::End, mods);
        case 5:
            return navKey(Nav::PageUp, mods);
        case 6:
            return navKey(Nav::PageDown, mods);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return functionKey(n - 10, mods);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return functionKey(n - 11, mods);
        case 23:
        case 24:
            return functionKey(n - 12, mods);
        // rxvt and the VT220 give shifted F3..F10 numbers of their own.
        case 25:
        case 26:
            return functionKey(n - 22, mods | kShift);
        case 28:
        case 29:
            return functionKey(n - 23, mods | kShift);
        case 31:
        case 32:
        case 33:
        case 34:
            return functionKey(n - 24, mods | kShift);
        default:
            return std::nullopt;
    }
}

std::optional<KeyCode> decodeCsi(std::string_view parameters, uint8_t final) {
    auto numbers = parseParameters(parameters);
    if (!numbers) return std::nullopt;
    const std::vector<int>& n = *numbers;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        int mods = n.size() >= 2 ? modifierBits(n[1]) : 0;
        if (final == '$') mods |= kShift;
        if (final == '^') mods |= kCtrl;
        if (final == '@') mods |= kCtrl | kShift;
        return tildeKey(n[0], mods);
    }
    if (final >= 'a' && final <= 'd') {  // rxvt: Shift with an arrow
        static constexpr Nav arrows[] = {Nav::Up, Nav::Down, Nav::Right, Nav::Left};
        return navKey(arrows[final - 'a'], kShift);
    }
    if (final == 'Z') return makeKey(scan::Tab, 0);  // Shift-Tab
    // ESC [ 1 ; 5 D names the modifier second; ESC [ 5 D (older terminals) alone.
    int mods = n.size() >= 2 ? modifierBits(n[1]) : (n[0] > 1 ? modifierBits(n[0]) : 0);
    if (n.size() > 2) return std::nullopt;
    return letterFinal(final, mods);
}

std::optional<KeyCode> decodeSs3(std::string_view parameters, uint8_t final) {
    auto numbers = parseParameters(parameters);
    if (!numbers) return std::nullopt;
    int mods = modifierBits(numbers->back());
    // The numeric keypad in application mode, as the PC keypad with Num Lock off.
    static constexpr uint8_t keypadDigits[] = {
        scan::Insert,  scan::End,   scan::Down, scan::PageDown, scan::Left,
        scan::Keypad5, scan::Right, scan::Home, scan::Up,       scan::PageUp};
    if (final >= 'p' && final <= 'y') return makeKey(keypadDigits[final - 'p'], 0);
    switch (final) {
        case 'n':
            return makeKey(scan::Delete, 0);
        case 'M':
            return makeKey(scan::Enter, 13);
        case 'j':
            return makeKey(scan::KeypadStar, '*');
        case 'k':
            return makeKey(scan::KeypadPlus, '+');
        case 'l':
            return makeKey(scan::Comma, ',');
        case 'm':
            return makeKey(scan::KeypadMinus, '-');
        case 'o':
            return makeKey(scan::Slash, '/');
        case 'X':
            return makeKey(scan::Equals, '=');
        case 'a':  // rxvt: Ctrl with an arrow
            return navKey(Nav::Up, kCtrl);
        case 'b':
            return navKey(Nav::Down, kCtrl);
        case 'c':
            return navKey(Nav::Right, kCtrl);
        case 'd':
            return navKey(Nav::Left, kCtrl);
        default:
            return letterFinal(final, mods);
    }
}

bool isFinal(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
bool isParameter(uint8_t b) {
    return b >= 0x30 && b <= 0x3F;
}

}  // namespace

void KeyDecoder::feed(const uint8_t* bytes, size_t count, Nanos now) {
    if (count == 0) return;
    // Bytes left from a read long ago are finished before the new ones join them: an Escape
    // followed by a letter much later is two keys, not Alt and the letter.
    expire(now);
    pending_.append(reinterpret_cast<const char*>(bytes), count);
    lastByte_ = now;
    decodePending(false);
}

void KeyDecoder::expire(Nanos now) {
    if (pending_.empty() || now < lastByte_ + kEscapeDelay) return;
    decodePending(true);
}

std::optional<Nanos> KeyDecoder::deadline() const {
    if (pending_.empty()) return std::nullopt;
    return lastByte_ + kEscapeDelay;
}

KeyCode KeyDecoder::takeKey() {
    KeyCode key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::discard() {
    keys_.clear();
    dropNextUnit_ = !pending_.empty();
}

void KeyDecoder::addSequence(std::string_view bytes, KeyCode key) {
    if (bytes.size() < 2 || bytes[0] != static_cast<char>(kEsc)) return;
    learned_[std::string(bytes)] = key;
}

void KeyDecoder::decodePending(bool timedOut) {
    while (!pending_.empty()) {
        Match m = matchUnit(timedOut);
        if (m.length == 0) break;
        pending_.erase(0, m.length);
        if (dropNextUnit_) {
            dropNextUnit_ = false;
            continue;
        }
        if (m.key) keys_.push_back(*m.key);
    }
}

KeyDecoder::Match KeyDecoder::matchUnit(bool timedOut) const {
    uint8_t b = static_cast<uint8_t>(pending_[0]);
    if (b == kEsc) return matchEscape(timedOut);
    if (b >= 0x80) return matchMultibyte(timedOut);
    return {1, plainKey(b)};
}

KeyDecoder::Match KeyDecoder::matchLearned(bool timedOut, bool& wait) const {
    wait = false;
    Match best;
    // Learned sequences that start with the pending bytes come right after them in order.
    auto it = learned_.lower_bound(pending_);
    if (it != learned_.end() && it->first.size() > pending_.size() &&
        it->first.compare(0, pending_.size(), pending_) == 0)
        wait = !timedOut;
    for (size_t n = 2; n <= pending_.size() && n <= kLongestSequence; ++n) {
        auto found = learned_.find(std::string_view(pending_).substr(0, n));
        if (found != learned_.end()) best = {n, found->second};
    }
    return best;
}

KeyDecoder::Match KeyDecoder::matchEscape(bool timedOut) const {
    if (!learned_.empty()) {
        bool wait = false;
        Match learned = matchLearned(timedOut, wait);
        if (wait) return {};
        if (learned.length) return learned;
    }
    if (pending_.size() == 1) return timedOut ? Match{1, makeKey(scan::Escape, 27)} : Match{};
    uint8_t next = static_cast<uint8_t>(pending_[1]);
    if (next == '[') return matchCsi(timedOut);
    if (next == 'O') return matchSs3(timedOut);
    // Escape pressed twice, or before a character that has no Alt form: a key of its own, and
    // the next byte starts anew.
    std::optional<KeyCode> alt = next == kEsc ? std::nullopt : altKey(next);
    if (!alt) return {1, makeKey(scan::Escape, 27)};
    return {2, alt};
}

KeyDecoder::Match KeyDecoder::matchCsi(bool timedOut) const {
    const size_t size = pending_.size();
    auto at = [this](size_t i) { return static_cast<uint8_t>(pending_[i]); };
    // Alone, ESC [ is Alt-[ once the delay has passed.
    if (size == 2) return timedOut ? Match{2, altKey('[')} : Match{};
    if (at(2) == '[') {  // the Linux console's F1..F5: ESC [ [ A .. E
        if (size == 3) return timedOut ? Match{3, std::nullopt} : Match{};
        uint8_t c = at(3);
        if (c >= 'A' && c <= 'E') return {4, functionKey(c - 'A' + 1, 0)};
        return {isFinal(c) ? size_t{4} : size_t{3}, std::nullopt};
    }
    size_t i = 2;
    while (i < size && isParameter(at(i))) ++i;
    // rxvt ends modified editing keys with '$', which is otherwise an intermediate byte.
    // rxvt ends modified editing keys with '$', elsewhere an intermediate byte; its parameters
    // are plain numbers, where the replies that use '$' have a private marker first.
    const size_t parametersEnd = i;
    const std::string_view parameters = std::string_view(pending_).substr(2, i - 2);
    const bool rxvtDollar = i < size && at(i) == '$' && parseParameters(parameters);
    if (!rxvtDollar)
        while (i < size && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
    if (i >= size) {
        if (i > kLongestSequence || timedOut) return {size, std::nullopt};
        return {};
    }
    if (i > kLongestSequence) return {i, std::nullopt};
    const uint8_t final = at(i);
    if (rxvtDollar) return {i + 1, decodeCsi(parameters, final)};
    if (!isFinal(final)) return {i, std::nullopt};  // broken off: drop what came so far
    if (i != parametersEnd) return {i + 1, std::nullopt};
    return {i + 1, decodeCsi(parameters, final)};
}

KeyDecoder::Match KeyDecoder::matchSs3(bool timedOut) const {
    const size_t size = pending_.size();
    auto at = [this](size_t i) { return static_cast<uint8_t>(pending_[i]); };
    if (size == 2) return timedOut ? Match{2, altKey('O')} : Match{};
    size_t i = 2;
    while (i < size && ((at(i) >= '0' && at(i) <= '9') || at(i) == ';')) ++i;
    if (i >= size) {
        if (i > kLongestSequence || timedOut) return {size, std::nullopt};
        return {};
    }
    if (!isFinal(at(i))) return {i, std::nullopt};
    return {i + 1, decodeSs3(std::string_view(pending_).substr(2, i - 2), at(i))};
}

KeyDecoder::Match KeyDecoder::matchMultibyte(bool timedOut) const {
    auto at = [this](size_t i) { return static_cast<uint8_t>(pending_[i]); };
    // A typed character that the PC character set has arrives as that byte, scan code 0 (as if
    // typed with Alt and the keypad); others are dropped.
    auto asKey = [](char32_t c) -> std::optional<KeyCode> {
        auto byte = unicodeToCp437(c);
        if (!byte || *byte < 0x80) return std::nullopt;
        return makeKey(0, *byte);
    };
    uint8_t lead = at(0);
    if (!utf8_) return {1, asKey(lead)};  // Latin-1: the byte is the code point
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4) return {1, std::nullopt};
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (i >= pending_.size()) return timedOut ? Match{i, std::nullopt} : Match{};
        if ((at(i) & 0xC0) != 0x80) return {i, std::nullopt};  // broken off: drop it
        code = code << 6 | (at(i) & 0x3F);
    }
    return {length, asKey(code)};
}

}  // namespace kv
