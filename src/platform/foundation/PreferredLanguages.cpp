// Preferred languages from the locale variables.
#include "foundation/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tov::fd {

namespace {

// "zh_CN.UTF-8@latin" -> "zh-CN"; "" for C, POSIX and empty names.
std::string languageTag(std::string_view locale)
{
    // Cutting comes before the test so that "C.UTF-8" is recognised as "C". With neither mark
    // present the whole name is kept.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

} // namespace

std::vector<std::string> preferredLanguages()
{
    std::vector<std::string> languages;
    // Keeps the first place of each language: "de_DE.UTF-8:de_DE:en" gives de-DE, en.
    auto add = [&languages](std::string_view locale) {
        std::string tag = languageTag(locale);
        if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end())
            languages.push_back(std::move(tag));
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            // Without a further colon the rest becomes empty and the loop ends. Empty items, as in
            // "de::en", yield an empty tag and are skipped.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        // The first variable that is not empty decides, even if it names no language: with
        // LC_ALL=C and LANG=de_DE the search stops at LC_ALL and the result is "en".
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && *value) {
                add(value);
                break;
            }
        }
    }
    if (languages.empty())
        languages.emplace_back("en");
    return languages;
}

} // namespace tov::fd
