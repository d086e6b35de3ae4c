#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temporary_folder.h"

namespace kv {

// What a command line printed and how it ended.
struct ProcessResult {
    int exitCode;
    std::string out, err;
};

/// The whole text of a file, or empty.
inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs a command line in the current folder; its output goes beside the folder, not into it.
inline ProcessResult run(const TemporaryFolder& folder, const std::string& commandLine) {
    std::string out = folder.path.string() + ".out", err = folder.path.string() + ".err";
    int status = std::system((commandLine + " >'" + out + "' 2>'" + err + "'").c_str());
    ProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileText(out),
                         fileText(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

/// Runs the real binary with arguments in the current folder.
inline ProcessResult kolvane(const TemporaryFolder& folder, const std::string& args) {
    return run(folder, std::string("'") + KOLVANE_BINARY + "' " + args);
}

}  // namespace kv
