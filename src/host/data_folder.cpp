/*
 * Finds the folder of shipped defaults by building an ordered list of candidates and taking the
 * first that holds a kv.cfg. The list depends on where the running executable lies; if that is
 * unknown, only the configured folder is tried.
 */
#include "host/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/install_paths.h"

namespace kv {

namespace {

bool isPlainFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the first position of a repeated folder, so the order of preference holds.
void addOnce(std::vector<std::string>& list, const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& f : list)
        if (f == folder) return;
    list.push_back(folder);
}

}  // namespace

std::string executableFolder() {
    char buffer[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return std::filesystem::path(buffer).parent_path().string();
}

std::vector<std::string> dataFolderCandidates(const std::string& executableFolder) {
    std::vector<std::string> list;
    if (!executableFolder.empty()) {
        // A moved or packaged install keeps bin/ and share/kolvane/ side by side.
        std::filesystem::path beside =
            std::filesystem::path(executableFolder) / KOLVANE_DATA_DIR_FROM_BIN;
        // Normalizing turns /opt/bin/../share into /opt/share, so the same folder spelled both
        // ways is listed once.
        addOnce(list, beside.lexically_normal().string());
    }
    addOnce(list, KOLVANE_DATA_DIR);
    // The build tree generates its data folder beside the executable it builds.
    if (!executableFolder.empty())
        addOnce(list, (std::filesystem::path(executableFolder) / "data").string());
    return list;
}

std::string findDataFolder(const std::vector<std::string>& candidates) {
    for (const std::string& folder : candidates)
        if (isPlainFile(folder + "/kv.cfg")) return folder;
    return {};
}

std::string findDataFolder() {
    return findDataFolder(dataFolderCandidates(executableFolder()));
}

}  // namespace kv
