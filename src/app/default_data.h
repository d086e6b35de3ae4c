#pragma once
#include <cstddef>

namespace kv {

// The default kv.cfg and kv2.lgo, generated at build time from the sources in data/.
extern const unsigned char kDefaultConfiguration[];
extern const size_t kDefaultConfigurationSize;
extern const unsigned char kDefaultStartScreen[];
extern const size_t kDefaultStartScreenSize;

}  // namespace kv
