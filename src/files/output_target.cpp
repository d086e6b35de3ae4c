/*
 * Decides where a command's output may go and completes the delivery afterwards. prepareOutput
 * fills an OutputTarget and reports an obstacle through its refusal text, so a caller has to look
 * at that before writing to path. A named file is written directly, while "-" is routed through a
 * scratch file. finishOutput must follow the writer, since it copies the scratch file to standard
 * output and removes it.
 */
#include "files/output_target.h"

#include "host/file_checks.h"

namespace kv {

OutputTarget prepareOutput(const std::string& output, const std::vector<std::string>& inputs,
                           const OutputKind& kind, bool force) {
    OutputTarget target;
    target.named = output;
    if (output == "-") {
        target.toStandardOutput = true;
        // Standard output opened onto an input ("1<>song.kvp", ">>song.kvp") would overwrite
        // it as surely as its name would.
        for (const std::string& input : inputs) {
            if (standardOutputIsFile(input)) {
                target.refusal = "cannot write to standard output: it is the file " + input +
                                 ", which is read; choose another output";
                return target;
            }
        }
        // Force lifts this check alone; an input behind standard output has already returned
        // above.
        if (!force && standardOutputIsTerminal()) {
            target.refusal = "standard output is a terminal (redirect it, or --force)";
            return target;
        }
        target.path = createScratchFile();
        if (target.path.empty()) target.refusal = "cannot make a scratch file for standard output";
        return target;
    }
    target.path = output;
    // Runs before force is looked at, so force cannot make a command overwrite its own input.
    for (const std::string& input : inputs) {
        if (sameFile(output, input)) {
            target.refusal = "cannot write " + output + ": " +
                             (output == input ? std::string("it is the file read")
                                              : "it is the same file as " + input) +
                             "; choose another output file";
            return target;
        }
    }
    switch (kindOfFile(output)) {
        case FileKind::Missing:
            break;
        case FileKind::Folder:
            target.refusal = "cannot write " + output + ": it is a folder";
            break;
        case FileKind::Other:
            target.refusal = "cannot write " + output + ": it is not a regular file";
            break;
        case FileKind::Regular: {
            if (force || fileSize(output) == 0) break;
            // Without a signature a size of 0 accepts any content, so kAnyOutput replaces every
            // regular file.
            bool sameKind = kind.signature.empty()
                                ? kind.size == 0 || fileSize(output) == kind.size
                                : leadingBytes(output, kind.signature.size()) == kind.signature;
            // The form follows four signature bytes and four more, so "WAVE" needs a head of 12
            // bytes. The length test comes first because substr(8) throws on a head shorter than
            // 8.
            if (sameKind && !kind.form.empty()) {
                const std::string head = leadingBytes(output, 8 + kind.form.size());
                sameKind = head.size() == 8 + kind.form.size() && head.substr(8) == kind.form;
            }
            if (!sameKind)
                target.refusal = "cannot write " + output + ": it is not " + kind.name +
                                 " and would be lost (--force replaces it)";
            break;
        }
    }
    return target;
}

bool finishOutput(const OutputTarget& target, bool written) {
    if (!target.toStandardOutput || target.path.empty()) return true;
    // After a failed write nothing is copied and the result stays true: false speaks only for
    // standard output.
    bool ok = !written || copyFileToStandardOutput(target.path);
    removeFile(target.path);
    return ok;
}

}  // namespace kv
