#pragma once
// First forms of the four screens, so that the console moves between its routes before the
// screens' own controllers exist (those replace them one by one): each shows
// a title and offers the moves its screen makes. Registered only for routes that have no
// factory yet.
#include "core/console_services.hpp"

namespace velmork {

void registerShellScreens(ConsoleServices& services);

}  // namespace velmork
