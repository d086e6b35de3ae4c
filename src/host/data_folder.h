#pragma once
#include <string>
#include <vector>

namespace kv {

/// The folder of the running executable; empty when the system does not tell.
std::string executableFolder();

/// The folders that may hold the shipped defaults (kv.cfg, kv2.lgo, songs), first choice first:
/// the install beside the executable, the install the build was configured for, the build tree.
std::vector<std::string> dataFolderCandidates(const std::string& executableFolder);

/// The first of the folders that holds a kv.cfg; empty when none does.
std::string findDataFolder(const std::vector<std::string>& candidates);

/// The shipped defaults of this executable: findDataFolder of its candidates.
std::string findDataFolder();

}  // namespace kv
