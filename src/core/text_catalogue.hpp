#pragma once
// `$t`: every text a member sees, looked up by dotted key in the current language.
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/local_state.hpp"

namespace velmork {

class TextCatalogue {
 public:
  // Starts in the stored language ("zh" unless "en" was chosen).
  explicit TextCatalogue(LocalState& state);

  // The text in the current language; a key without a text gives the key itself.
  std::string t(std::string_view key) const;
  std::string_view locale() const { return english_ ? "en" : "zh"; }
  // `i18nTap`: "zh" or "en" takes effect for every later lookup and is stored; anything else
  // is ignored.
  void setLocale(std::string_view language);
  bool has(std::string_view key) const;

 private:
  struct Texts {
    std::string_view en;
    std::string_view zh;
  };
  LocalState& state_;
  bool english_ = false;
  std::unordered_map<std::string_view, Texts> byKey_;
};

}  // namespace velmork
