#pragma once
// The launch data every start fetches (`initData`): the visitor's settings and the mode list,
// stored for the screens. Without an answer, what an earlier run stored stays in use.
#include <functional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "core/local_state.hpp"

namespace velmork {

// `setPowerUnit` receives the visitor settings' unit ("kg" or "lb") for the application's
// global data; `done` (optional) runs once the call has finished either way.
void loadLaunchData(UserApi& user, LocalState& state, std::function<void(const std::string& powerUnit)> setPowerUnit,
                    std::function<void()> done = {});

}  // namespace velmork
