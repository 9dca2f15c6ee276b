// The end of a web address written in text.
#include "foundation/WrittenAddress.h"

#include "foundation/Text.h"

#include <unicode/uscript.h>

#include <cctype>

namespace tov::fd {

namespace {

// Printable ASCII but space, quotes and angle brackets: what an address written in text holds.
bool isWrittenAddressByte(char c)
{
    return c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\'';
}

// The script a letter of a host label counts in: Chinese, Japanese and
// Korean names mix their scripts with one another; digits and marks
// (USCRIPT_COMMON, USCRIPT_INHERITED) go with any.
UScriptCode labelScript(char32_t c)
{
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    switch (script) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_HANGUL: return USCRIPT_HAN;
    default: return U_SUCCESS(status) ? script : USCRIPT_COMMON;
    }
}

// Whether a letter of `script` goes on a host label begun in `label`
// (USCRIPT_INVALID_CODE while nothing has begun it). A label keeps to one
// script: one begun in Latin letters or digits ends at the first letter of
// another, which is the prose written straight after the address; one begun
// in another script may hold Latin letters too.
bool continuesLabel(UScriptCode& label, UScriptCode script)
{
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED)
        return true;
    if (label == USCRIPT_INVALID_CODE)
        label = script;
    return script == label || (script == USCRIPT_LATIN && label != USCRIPT_LATIN);
}

constexpr std::string_view kOpeningBrackets = "([{";
constexpr std::string_view kClosingBrackets = ")]}";

} // namespace

std::size_t writtenAddressLength(std::string_view text, std::size_t hostStart)
{
    std::size_t end = hostStart;
    bool inHost = true;
    UScriptCode label = USCRIPT_INVALID_CODE;
    std::size_t open[kOpeningBrackets.size()] = {};
    while (end < text.size()) {
        const char c = text[end];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Host names are written in every script; past the host only
            // URL characters go on, and a letter there starts the prose.
            if (!inHost)
                break;
            const text::Character character = text::characterAt(text, end);
            if (!text::isAlphanumeric(character.codePoint) || !continuesLabel(label, labelScript(character.codePoint)))
                break;
            end += character.bytes;
            continue;
        }
        if (!isWrittenAddressByte(c))
            break;
        if (c == '/' || c == '?' || c == '#')
            inHost = false;
        else if (c == '.' || c == '@')
            label = USCRIPT_INVALID_CODE;
        else if (inHost && std::isalnum(static_cast<unsigned char>(c)) != 0)
            continuesLabel(label, USCRIPT_LATIN);
        if (const std::size_t kind = kClosingBrackets.find(c); kind != std::string_view::npos) {
            // "(see http://a.example/x)": the bracket closes the sentence's.
            if (open[kind] == 0)
                break;
            --open[kind];
        } else if (const std::size_t opening = kOpeningBrackets.find(c); opening != std::string_view::npos) {
            ++open[opening];
        }
        ++end;
    }
    // Punctuation closing the sentence is not part of the address.
    while (end > hostStart && std::string_view(".,;:!?").find(text[end - 1]) != std::string_view::npos)
        --end;
    return end > hostStart ? end : 0;
}

} // namespace tov::fd
