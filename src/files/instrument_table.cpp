/*
 * Copies the instrument slots between the document and a raw file that has no header.
 */
#include "files/instrument_table.h"

#include "files/file_stream.h"

namespace kv {

// The slots are stored as they lie in memory, so a change to InstrumentSlot would change the file
// format; 26 slots of 12 bytes make 312.
static_assert(kInstrumentTableSize == 312);

FileOutcome readInstrumentTable(SongDocument& document, const std::string& name) {
    FileStream stream;
    stream.open(name, Direction::Reading, TransferMode::Raw);
    if (stream.failed()) return FileOutcome::NotFound;
    stream.read(document.instruments, sizeof document.instruments);
    stream.close();
    // The map is derived from the slots' keys and would otherwise still describe the old table.
    document.rebuildKeyRowMap();
    return FileOutcome::Loaded;
}

FileOutcome writeInstrumentTable(const SongDocument& document, const std::string& name) {
    FileStream stream;
    stream.open(name, Direction::Writing, TransferMode::Raw);
    stream.write(document.instruments, sizeof document.instruments);
    stream.close();
    return stream.failed() ? FileOutcome::WriteFailed : FileOutcome::Written;
}

}  // namespace kv
