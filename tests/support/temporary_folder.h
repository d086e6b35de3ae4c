#pragma once
#include <stdlib.h>

#include <filesystem>

namespace kv {

// A fresh empty working folder for one test; the previous one comes back afterwards.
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
        std::filesystem::remove_all(path);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

}  // namespace kv
