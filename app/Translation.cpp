/*
 * Translates messages through gettext in the installer's own domain, and puts values into
 * translated patterns with a small "{}" substitution.
 */
#include "app/Translation.h"

#include <libintl.h>

#include <clocale>

namespace webinstaller {

std::string Tr(const char* text) {
    return ::dgettext(kTextDomain, text);
}

void BindTranslations(const std::string& localeDir) {
    std::setlocale(LC_ALL, "");
    ::bindtextdomain(kTextDomain, localeDir.c_str());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
}

std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments) {
    std::string text;
    auto next = arguments.begin();
    size_t from = 0;
    for (size_t at = pattern.find("{}"); at != std::string::npos; at = pattern.find("{}", from)) {
        text += pattern.substr(from, at - from);
        // When the arguments run out, the "{}" stays as it is, and extra arguments are dropped:
        // Format("{} of {}", {"3"}) gives "3 of {}".
        text += next != arguments.end() ? *next++ : std::string("{}");
        from = at + 2;
    }
    return text + pattern.substr(from);
}

}  // namespace webinstaller
