#pragma once
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// A fresh, empty current folder for one test, removed with everything in it afterwards: the
// program reads and writes its files in the current folder. The previous one comes back after.
struct TemporaryFolder {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path path;

    TemporaryFolder() {
        char name[] = "/tmp/kolvane-test-XXXXXX";
        path = mkdtemp(name);
        std::filesystem::current_path(path);
    }
    ~TemporaryFolder() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    /// The names in the folder, hidden ones included, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

}  // namespace kv
