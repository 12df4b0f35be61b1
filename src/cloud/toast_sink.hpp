#pragma once
// Where the cloud layer shows the service's own message. The console's toast service
// implements this; tests record what would have been shown.
#include <string_view>

namespace velmork {

class ToastSink {
 public:
  virtual ~ToastSink() = default;
  // A plain text toast, no icon.
  virtual void showToast(std::string_view text) = 0;
};

}  // namespace velmork
