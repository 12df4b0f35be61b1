// velmork-update-install: the station's root installer (see station_installer.hpp). Run by
// velmork-update.service when the kiosk's console leaves a request in the spool folder.
#include <cstdio>

#include "core/log.hpp"
#include "installer/station_installer.hpp"

int main(int argc, char** argv) {
  velmork::log::configureFromEnvironment();
  auto parsed = velmork::installer::parseInstallerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "velmork-update-install: %s\n", error->c_str());
    return 64;
  }
  return static_cast<int>(velmork::installer::runInstaller(std::get<velmork::installer::InstallerSettings>(parsed)));
}
