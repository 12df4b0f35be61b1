#pragma once
// Installation settings of the cloud side: a value built in at build time, which an environment
// variable of the same name replaces at run time.
#include <string>

namespace velmork {

// The cloud service root ("scheme://host[:port]"): VELMORK_CLOUD_BASE when set and not empty,
// else the built-in value.
std::string cloudServiceRootSetting();

// The error-reporting project address: VELMORK_ERROR_DSN when set (even empty, which turns
// reporting off), else the built-in value.
std::string errorReportingAddressSetting();

// "velmork@<version>", the release the error reports name.
std::string releaseName();

}  // namespace velmork
