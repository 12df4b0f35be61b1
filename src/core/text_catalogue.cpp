/*
 * Looks up texts by key in English or Chinese and keeps the chosen language in the local state.
 * The constructor indexes the catalogue once, and a change of language only flips a flag that
 * later lookups read.
 */
#include "core/text_catalogue.hpp"

#include "core/catalogue_texts.hpp"
#include "core/log.hpp"

namespace velmork {

TextCatalogue::TextCatalogue(LocalState& state) : state_(state), english_(state.getLanguage() == "en") {
  byKey_.reserve(catalogueSize);
  // The index holds views, so the catalogue's characters must outlive this object. If a key
  // repeats, emplace keeps the first entry.
  for (const auto& entry : catalogueEntries()) byKey_.emplace(entry.key, Texts{entry.en, entry.zh});
}

std::string TextCatalogue::t(std::string_view key) const {
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return std::string(key);
  return std::string(english_ ? found->second.en : found->second.zh);
}

bool TextCatalogue::has(std::string_view key) const { return byKey_.contains(key); }

void TextCatalogue::setLocale(std::string_view language) {
  // Refused before anything changes, so an unknown language reaches neither the flag nor the
  // stored state.
  if (language != "zh" && language != "en") {
    log::warn("text catalogue: unknown language \"" + std::string(language) + "\" ignored");
    return;
  }
  english_ = language == "en";
  state_.setLanguage(language);
}

}  // namespace velmork
