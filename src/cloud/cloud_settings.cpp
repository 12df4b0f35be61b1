/*
 * Joins a fixed program name to a version text that the build may define beforehand.
 */
#include "cloud/cloud_settings.hpp"

#ifndef VELMORK_VERSION_TEXT
#define VELMORK_VERSION_TEXT "0.0.0"
#endif

namespace velmork {

std::string releaseName() { return std::string("velmork@") + VELMORK_VERSION_TEXT; }

}  // namespace velmork
