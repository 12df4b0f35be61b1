/*
 * Collects toast texts in the order shown, copying each, since a string_view does not own its
 * characters.
 */
#pragma once
#include <string>
#include <vector>

#include "cloud/toast_sink.hpp"

namespace velmork::test {

struct RecordingToasts final : ToastSink {
  void showToast(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

}  // namespace velmork::test
