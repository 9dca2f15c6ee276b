// The end of a web address written in text.
#include "foundation/WrittenAddress.h"

#include "foundation/Text.h"

namespace tov::fd {

namespace {

// Printable ASCII but space, quotes and angle brackets: what an address written in text holds.
bool isWrittenAddressByte(char c)
{
    return c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\'';
}

constexpr std::string_view kOpeningBrackets = "([{";
constexpr std::string_view kClosingBrackets = ")]}";

} // namespace

std::size_t writtenAddressLength(std::string_view text, std::size_t hostStart)
{
    std::size_t end = hostStart;
    bool inHost = true;
    std::size_t open[kOpeningBrackets.size()] = {};
    while (end < text.size()) {
        const char c = text[end];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Host names are written in every script; past the host only
            // URL characters go on, and a letter there starts the prose.
            if (!inHost)
                break;
            const text::Character character = text::characterAt(text, end);
            if (!text::isAlphanumeric(character.codePoint))
                break;
            end += character.bytes;
            continue;
        }
        if (!isWrittenAddressByte(c))
            break;
        if (c == '/' || c == '?' || c == '#')
            inHost = false;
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
