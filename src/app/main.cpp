/*
 * Hands the command line to kolvaneMain and returns its exit code.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
    return kv::kolvaneMain(argc, argv);
}
