#pragma once

#include <string>

namespace webinstaller {

// The text domain of the installer's messages.
constexpr char kTextDomain[] = "web-installer";

// Any thread: the text in the user's language (LANG, LC_MESSAGES, LANGUAGE),
// or the text itself when there is no translation. The message catalogues
// are looked up in `localeDir` (BindTranslations, once, before any window).
std::string Tr(const char* text);
// Binds the domain to the folder of the catalogues, in UTF-8, and takes the
// locale from the environment.
void BindTranslations(const std::string& localeDir);
// Replaces each "{}" in order by the next argument.
std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments);

}  // namespace webinstaller
