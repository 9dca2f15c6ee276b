// Address part preparation over libidn in a fixed 1024-byte buffer.
#include "xmpp/core/XMPPStringPrep.h"

#include <stringprep.h>

#include <cstring>

namespace tov {

namespace {

constexpr std::size_t kBufferSize = 1024;

std::optional<std::string> prepare(std::optional<std::string_view> text, const Stringprep_profile* profile)
{
    if (!text || text->size() >= kBufferSize || text->find('\0') != std::string_view::npos)
        return std::nullopt;
    char buffer[kBufferSize];
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = '\0';
    if (stringprep(buffer, kBufferSize, Stringprep_profile_flags(0), profile) != STRINGPREP_OK)
        return std::nullopt;
    return std::string(buffer);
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
