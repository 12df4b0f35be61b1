#pragma once
// The launch data the service hands every console: the eight training modes with their
// parameter ranges and rules, and the visitor's default machine settings.
#include "core/json.hpp"

namespace velmork::clouddev {

// The eight modes in catalogue order (M01..M08); the service shuffles them on the wire.
Json trainingModes();
Json visitorSettings();

}  // namespace velmork::clouddev
