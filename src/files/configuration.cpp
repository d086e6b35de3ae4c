/*
 * Saves and loads the settings through a FileStream, field by field with no header or length, so
 * the order and sizes of the fields are the file format. The reader and the writer must therefore
 * change together. A separate query lets a caller tell a missing file from one that cannot be
 * opened.
 */
#include "files/configuration.h"

#include "files/file_stream.h"
#include "host/file_checks.h"
#include "host/host_file.h"

namespace kv {

// kv.cfg is a copy of five document fields in this order, with DOS line ends.
bool readConfiguration(SongDocument& document) {
    FileStream stream;
    stream.open(resolveNameIgnoringCase(kConfigurationName), Direction::Reading,
                TransferMode::Text);
    if (stream.failed()) return false;
    // A read that runs short fails the stream and turns the later reads into no-ops, so fields
    // past the end keep their values; the result is still true.
    stream.read(&document.tempo, sizeof document.tempo);
    stream.read(document.instruments, sizeof document.instruments);
    stream.read(&document.quantization, sizeof document.quantization);
    stream.read(&document.channel, sizeof document.channel);
    stream.read(&document.introKey, sizeof document.introKey);
    stream.close();
    return true;
}

std::string whyConfigurationUnreadable() {
    const std::string name = resolveNameIgnoringCase(kConfigurationName);
    if (!nameInUse(name)) return {};
    HostFile file;
    return file.openForReading(name) ? std::string() : file.whyNotOpened();
}

bool writeConfiguration(const SongDocument& document) {
    FileStream stream;
    stream.open(resolveNameIgnoringCase(kConfigurationName), Direction::Writing,
                TransferMode::Text);
    stream.write(&document.tempo, sizeof document.tempo);
    stream.write(document.instruments, sizeof document.instruments);
    stream.write(&document.quantization, sizeof document.quantization);
    stream.write(&document.channel, sizeof document.channel);
    stream.write(&document.introKey, sizeof document.introKey);
    stream.close();
    // Asked only after close, since writing out the buffer and replacing the old file can fail
    // there.
    return !stream.failed();
}

}  // namespace kv
