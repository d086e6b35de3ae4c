#pragma once
#include <vector>

#include "support/script_terminal.h"

namespace kv {

// The test terminal, keeping every screen it was shown: one for each time the program was about
// to wait for a key that had not come yet.
class RecordingTerminal : public ScriptTerminal {
  public:
    using ScriptTerminal::ScriptTerminal;
    void present(const ScreenImage& image) override {
        ScriptTerminal::present(image);
        frames.push_back(image);
    }
    std::vector<ScreenImage> frames;
};

}  // namespace kv
