/*
 * Marks the catalogue's current locale as active and changes that locale on a tap.
 */
#include "components/language_panel.hpp"

#include "core/catalogue_texts.hpp"

namespace velmork {

Json languagePanelView(const TextCatalogue& texts) {
  // A locale other than "en" counts as Chinese, so exactly one side is highlighted.
  const bool english = texts.locale() == "en";
  return Json{{"zh", {{"text", fixed_text::languageZh}, {"active", !english}}},
              {"separator", fixed_text::languageSeparator},
              {"en", {{"text", fixed_text::languageEn}, {"active", english}}},
              {"activeColor", languageActiveColor}};
}

bool i18nTap(TextCatalogue& texts, const Json& language) {
  // Comparing the Json value also refuses non-strings, so get below cannot throw.
  if (language != "zh" && language != "en") return false;
  texts.setLocale(language.get<std::string>());
  return true;
}

}  // namespace velmork
