#pragma once
// The language panel of the login screen and the home screen's mode panel: "简体中文" / "English",
// the active one highlighted. A tap switches every text at once and keeps the choice.
#include "core/json.hpp"
#include "core/text_catalogue.hpp"

namespace velmork {

inline constexpr std::string_view languageActiveColor = "#ff7d43";

// {zh: {text, active}, separator, en: {text, active}}
Json languagePanelView(const TextCatalogue& texts);
// `i18nTap`: false for anything but "zh" and "en".
bool i18nTap(TextCatalogue& texts, const Json& language);

}  // namespace velmork
