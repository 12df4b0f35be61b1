#pragma once
// The program's release as the cloud side names it. The installation settings themselves (cloud
// base address, error-reporting address) are read once by src/main/config.
#include <string>

namespace velmork {

// "velmork@<version>", the release the error reports name.
std::string releaseName();

}  // namespace velmork
