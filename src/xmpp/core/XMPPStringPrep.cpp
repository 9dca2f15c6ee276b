// Address part preparation over libidn in a fixed 1024-byte buffer.
#include "xmpp/core/XMPPStringPrep.h"

#include <stringprep.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tov {

namespace {

constexpr std::size_t kBufferSize = 1024;

std::optional<std::string> run(std::string_view text, const Stringprep_profile* profile)
{
    char buffer[kBufferSize];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    if (stringprep(buffer, kBufferSize, Stringprep_profile_flags(0), profile) != STRINGPREP_OK)
        return std::nullopt;
    return std::string(buffer);
}

// The same few addresses come back on every stanza (the peer's, our own), and
// a preparation costs a handful of allocations: the last answers of each
// profile are kept per thread, the outcome being a function of the text alone.
struct Remembered {
    std::string text;
    std::optional<std::string> prepared;
};

constexpr std::size_t kRemembered = 8;
constexpr std::size_t kRememberedMaxLength = 128;

struct Recent {
    const Stringprep_profile* profile = nullptr;
    std::array<Remembered, kRemembered> entries;
    std::size_t used = 0;
    std::size_t next = 0;
};

std::optional<std::string> prepare(std::optional<std::string_view> text, const Stringprep_profile* profile)
{
    if (!text || text->size() >= kBufferSize || text->find('\0') != std::string_view::npos)
        return std::nullopt;
    if (text->size() > kRememberedMaxLength)
        return run(*text, profile);
    thread_local std::array<Recent, 3> recent;
    Recent* mine = nullptr;
    for (Recent& r : recent) {
        if (r.profile == profile || !r.profile) {
            r.profile = profile;
            mine = &r;
            break;
        }
    }
    if (!mine)
        return run(*text, profile);
    for (std::size_t i = 0; i < mine->used; ++i) {
        if (mine->entries[i].text == *text)
            return mine->entries[i].prepared;
    }
    std::optional<std::string> prepared = run(*text, profile);
    Remembered& slot = mine->entries[mine->next];
    slot.text.assign(*text);
    slot.prepared = prepared;
    mine->next = (mine->next + 1) % kRemembered;
    mine->used = std::min(mine->used + 1, kRemembered);
    return prepared;
}

} // namespace

std::optional<std::string> XMPPStringPrep::prepNode(std::optional<std::string_view> node)
{
    return prepare(node, stringprep_xmpp_nodeprep);
}

std::optional<std::string> XMPPStringPrep::prepDomain(std::optional<std::string_view> domain)
{
    return prepare(domain, stringprep_nameprep);
}

std::optional<std::string> XMPPStringPrep::prepResource(std::optional<std::string_view> resource)
{
    return prepare(resource, stringprep_xmpp_resourceprep);
}

} // namespace tov
