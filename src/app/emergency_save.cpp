#include "app/emergency_save.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>

#include "files/file_stream.h"
#include "files/pattern_file.h"

namespace kv {

namespace {
constexpr const char* kNoName = "<NONAME>";
constexpr const char* kExtension = ".kvp";
constexpr int kMostSaves = 1000;  // then the last name is used again rather than none
// The length of the UTF-8 character at a position that is neither a C1 control nor malformed,
// or 0.
size_t printableUtf8Length(const std::string& s, size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || at + length > s.size()) return 0;
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char follow = static_cast<unsigned char>(s[at + k]);
        if ((follow & 0xC0) != 0x80) return 0;
        code = code << 6 | (follow & 0x3F);
    }
    if (code <= 0x9F || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    return length;
}

}  // namespace

std::string printableName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += name[i++];
            continue;
        }
        if (size_t length = c >= 0x80 ? printableUtf8Length(name, i) : 0) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
        ++i;
    }
    return out;
}

std::string emergencySaveName(const std::string& currentFileName) {
    std::string stem = currentFileName == kNoName || currentFileName.empty()
                           ? std::string("kolvane")
                           : currentFileName;
    const size_t extension = std::char_traits<char>::length(kExtension);
    if (stem.size() > extension &&
        strcasecmp(stem.c_str() + stem.size() - extension, kExtension) == 0)
        stem.resize(stem.size() - extension);
    std::string name = stem + ".save" + kExtension;
    for (int n = 1; n <= kMostSaves && fileExists(name); ++n)
        name = stem + ".save" + std::to_string(n) + kExtension;
    return name;
}

EmergencySave saveUnsavedSong(const SongDocument& document) {
    EmergencySave result;
    if (document.file.isSaved()) return result;
    result.needed = true;
    result.name = emergencySaveName(document.file.currentFileName);
    result.saved = writePatternFile(document, result.name) == FileOutcome::Written;
    return result;
}

}  // namespace kv
