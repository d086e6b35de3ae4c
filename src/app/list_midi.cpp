#include <cstdio>
#include <string>

#include "app/subcommands.h"
#include "host/devices/midi_device_kinds.h"

namespace kv {

namespace {

constexpr size_t kLineWidth = 80;

// Prints a label and a text beside it, the text wrapped at word ends to the line width and its
// later lines indented to where it starts.
void printBeside(const std::string& label, size_t textColumn, const std::string& text) {
    std::string line = label;
    line.resize(std::max(textColumn, label.size() + 1), ' ');
    size_t lineStart = 0;  // where the text of the line being filled starts in `line`
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        const bool first = line.size() == textColumn || lineStart == line.size();
        if (!first && line.size() + 1 + word.size() > kLineWidth) {
            std::puts(line.c_str());
            line.assign(textColumn, ' ');
            lineStart = line.size();
        } else if (!first && line.size() > textColumn) {
            line += ' ';
        }
        line += word;
        at = end + 1;
    }
    std::puts(line.c_str());
}

}  // namespace

int listMidiCommand() {
    std::puts("MIDI devices (choose one with --midi DEVICE or KOLVANE_MIDI):");
    size_t widest = 0;
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        widest = std::max(widest, deviceUsage(kind).size());
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        printBeside("  " + deviceUsage(kind), widest + 4, kind.description);
    for (const MidiDeviceKind& kind : midiDeviceKinds()) {
        if (!kind.list) continue;
        const DeviceListing listing = kind.list();
        std::puts("");
        std::puts(listing.heading.c_str());
        for (const std::string& line : listing.lines) std::puts(line.c_str());
    }
    return 0;
}

}  // namespace kv
