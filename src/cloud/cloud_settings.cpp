#include "cloud/cloud_settings.hpp"

#include <cstdlib>

#ifndef VELMORK_BUILTIN_CLOUD_BASE
#define VELMORK_BUILTIN_CLOUD_BASE "http://127.0.0.1:7500"
#endif
#ifndef VELMORK_BUILTIN_ERROR_DSN
#define VELMORK_BUILTIN_ERROR_DSN ""
#endif
#ifndef VELMORK_VERSION_TEXT
#define VELMORK_VERSION_TEXT "0.0.0"
#endif

namespace velmork {

std::string cloudServiceRootSetting() {
  const char* value = std::getenv("VELMORK_CLOUD_BASE");
  if (value && *value) return value;
  return VELMORK_BUILTIN_CLOUD_BASE;
}

std::string errorReportingAddressSetting() {
  if (const char* value = std::getenv("VELMORK_ERROR_DSN")) return value;
  return VELMORK_BUILTIN_ERROR_DSN;
}

std::string releaseName() { return std::string("velmork@") + VELMORK_VERSION_TEXT; }

}  // namespace velmork
