#pragma once
// The folder that holds the console's beep while it runs: `velmork-sound-<pid>-XXXXXX` under the
// system's temporary folder. It goes with the console, but a console that ends without its
// destructors (the update hand-off, a SIGKILL, a power cut) leaves its folder behind; the next
// console clears every such folder whose console is gone.
#include <filesystem>
#include <optional>

namespace velmork {

// Removes the tone folders under `base` that belong to this user and name a process that no
// longer runs. Anything else is left alone: other names, other users' folders, links, plain
// files, and folders of a console still running. Returns how many it removed.
int sweepLeftToneFolders(const std::filesystem::path& base);

// A new tone folder under `base`, named after this process; nothing when it cannot be made.
std::optional<std::filesystem::path> makeToneFolder(const std::filesystem::path& base);

}  // namespace velmork
