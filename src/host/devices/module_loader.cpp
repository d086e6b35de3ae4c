#include "host/devices/module_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/data_folder.h"
#include "host/install_paths.h"

namespace kv {

namespace {

struct ModuleInfo {
    const char* file;
    const char* what;      // for messages
    const char* packages;  // what to install when a library is missing
};

const ModuleInfo& infoOf(HostModule module) {
    static const ModuleInfo kSynth{"libkolvane-synth.so", "the synthesizer",
                                   "libfluidsynth3 (and a sound font: timgm6mb-soundfont)"};
    static const ModuleInfo kJack{"libkolvane-jack.so", "JACK", "libjack-jackd2-0"};
    static const ModuleInfo kLink{"libkolvane-link.so", "the Link session", "libstdc++6"};
    return module == HostModule::Synth ? kSynth : module == HostModule::Jack ? kJack : kLink;
}

// Where the modules are: the folder KOLVANE_MODULES names, the install beside the executable,
// the install the build was configured for, the build tree.
std::vector<std::string> moduleFolders() {
    std::vector<std::string> folders;
    if (const char* given = std::getenv("KOLVANE_MODULES"); given && *given)
        folders.emplace_back(given);
    const std::string here = executableFolder();
    if (!here.empty())
        folders.push_back(
            (std::filesystem::path(here) / KOLVANE_MODULE_DIR_FROM_BIN).lexically_normal());
    folders.emplace_back(KOLVANE_MODULE_DIR);
    if (!here.empty()) folders.push_back(here + "/modules");
    return folders;
}

struct Loaded {
    void* handle = nullptr;
    std::string problem;
    bool tried = false;
};

Loaded& load(HostModule module) {
    static Loaded loaded[3];
    Loaded& l = loaded[static_cast<int>(module)];
    if (l.tried) return l;
    l.tried = true;
    const ModuleInfo& info = infoOf(module);
    // The synthesizer loads its sound font on a team of OpenMP threads, which by default spin
    // for a while after the work is done: CPU taken from the render and from playback. The
    // library reads the setting when it is loaded; one the user set stays.
    if (module == HostModule::Synth) setenv("OMP_WAIT_POLICY", "passive", 0);
    std::string missing;
    for (const std::string& folder : moduleFolders()) {
        const std::string path = folder + "/" + info.file;
        if (!std::filesystem::exists(path)) continue;
        l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (l.handle) return l;
        const char* why = dlerror();
        missing = why ? why : "cannot be loaded";
        break;
    }
    if (!missing.empty()) {
        l.problem = std::string(info.what) + " cannot be loaded (" + missing +
                    "); install the Debian package " + info.packages;
    } else if (const std::string here = executableFolder();
               !here.empty() && std::filesystem::is_directory(here + "/modules")) {
        // A build tree whose first build made only what its run needed.
        l.problem = std::string(info.what) + " is not built yet (no " + here + "/modules/" +
                    info.file + "); cmake --build " + here + " builds it";
    } else {
        l.problem = std::string(info.what) + " is not installed (no " + info.file + ")";
    }
    return l;
}

}  // namespace

void* moduleSymbol(HostModule module, const char* symbol, std::string& error) {
    Loaded& l = load(module);
    if (!l.handle) {
        error = l.problem;
        return nullptr;
    }
    void* entry = dlsym(l.handle, symbol);
    if (!entry) error = std::string(infoOf(module).file) + " lacks " + symbol;
    return entry;
}

std::string moduleProblem(HostModule module) {
    return load(module).problem;
}

ModuleMidiDevice::ModuleMidiDevice(HostModule module, const char* symbol, std::string name,
                                   std::string argument, std::string soundFont)
    : module_(module),
      symbol_(symbol),
      name_(std::move(name)),
      argument_(std::move(argument)),
      soundFont_(std::move(soundFont)) {}

ModuleMidiDevice::~ModuleMidiDevice() {
    close();
}

bool ModuleMidiDevice::open(std::string& error) {
    if (!device_) {
        auto make = reinterpret_cast<Maker>(moduleSymbol(module_, symbol_, error));
        if (!make) return false;
        device_.reset(make(argument_, soundFont_));
        device_->setMessageSink(
            [this](const MidiMessage& message) { deliverFrom(*device_, message); });
    }
    return device_->open(error);
}

void ModuleMidiDevice::close() {
    if (device_) device_->close();
}

bool ModuleMidiDevice::send(const MidiMessage& message, std::optional<Nanos> due) {
    if (!device_) return false;
    return device_->send(message, due);
}

bool ModuleMidiDevice::sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) {
    return device_ && device_->sendAtOnce(messages, due);
}

std::string ModuleMidiDevice::describe() const {
    return device_ ? device_->describe() : name_;
}

}  // namespace kv
