#pragma once

namespace kv {

/// The program's entry: reads the command line, builds the host and runs.
int kolvaneMain(int argc, char** argv);

}  // namespace kv
