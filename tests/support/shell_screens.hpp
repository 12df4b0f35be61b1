#pragma once
// Plain stand-ins for the four screens, for tests and fuzz targets that run the console without
// some of its real controllers: each shows a title and offers the moves its screen makes.
// Registered only for routes that have no factory. The console itself registers a controller
// for every route and never uses these.
#include "core/console_services.hpp"

namespace velmork {

void registerShellScreens(ConsoleServices& services);

}  // namespace velmork
