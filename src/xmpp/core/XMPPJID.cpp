// XMPP addresses: parsing, preparation, derived addresses, comparison, hashing and coding.
#include "xmpp/core/XMPPJID.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/RuntimeDefinition.h"
#include "xmpp/core/XMPPStringPrep.h"

namespace tov {

// Turns address text into three optional parts and back. The checked factories split where needed,
// prepare each part, validate the prepared form and then build the object; the prevalidated ones
// skip some or all of that. Derived addresses reuse the stored parts, which are already in final
// form. Throughout, an absent part and an empty one are different values, and comparison, hashing
// and coding all keep them apart.
TOV_DEFINE_OBJECT(XMPPJID);

namespace {

using Opt = std::optional<std::string>;

Opt copyOf(XMPPJID::Text t)
{
    return t ? Opt(std::string(*t)) : std::nullopt;
}

// The view points into the given string, so it must not outlive it.
XMPPJID::Text viewOf(const Opt& s)
{
    return s ? XMPPJID::Text(*s) : std::nullopt;
}

// A present part must prepare; an absent one stays absent.
bool prepared(XMPPJID::Text part, Opt (*prep)(std::optional<std::string_view>), Opt& out)
{
    if (!part) {
        out.reset();
        return true;
    }
    out = prep(part);
    return out.has_value();
}

// FNV-1a starts from a non-zero basis, so an empty text hashes to 2166136261 while an absent one
// gives 0. That keeps "@host" and "host" apart at this stage.
std::uint32_t textHash(const Opt& s)
{
    if (!s)
        return 0;
    std::uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : *s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// MurmurHash2 over three 32-bit words. The 12 is the input length in bytes, and as it is a
// multiple of four there are no tail bytes to mix. The words enter in turn, so the same text as
// user or as resource leads to different mixing.
std::uint32_t murmur2Words(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    constexpr std::uint32_t m = 0x5BD1E995;
    constexpr int r = 24;
    std::uint32_t h = 0x0A2F1B6F ^ 12u;
    for (std::uint32_t k : {a, b, c}) {
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

} // namespace

// Stores the parts without any check; validation is up to the factories that call it.
fd::Ref<XMPPJID> XMPPJID::make(Opt user, Opt domain, Opt resource)
{
    auto jid = fd::make<XMPPJID>();
    jid->user_ = std::move(user);
    jid->domain_ = std::move(domain);
    jid->resource_ = std::move(resource);
    return jid;
}

bool XMPPJID::validateDomain(Text domain)
{
    // The domain is the one part that must be present and non-empty.
    return domain && !domain->empty() && domain->find('@') == std::string_view::npos;
}

bool XMPPJID::validateResource(Text resource)
{
    return !resource || !resource->empty();
}

// The user is not looked at: absent, empty or otherwise, it passes once preparation has accepted
// it.
bool XMPPJID::validateUser(Text, Text domain, Text resource)
{
    return validateDomain(domain) && validateResource(resource);
}

bool XMPPJID::parse(Text text, Opt* outUser, Opt* outDomain, Opt* outResource)
{
    // Slots are cleared before anything can fail, so no early return leaves old values in them.
    // The text must therefore not be a view into one of the slots.
    for (Opt* slot : {outUser, outDomain, outResource})
        if (slot)
            slot->reset();
    if (!text)
        return false;
    std::string_view rest = *text;
    Text rawResource;
    // Cutting at the first "/" protects any later "/" or "@" in the resource: "bob@host/a/b@c"
    // gives the resource "a/b@c" and leaves "bob@host" to be split. A trailing slash, as in
    // "host/", gives a present but empty resource, which is refused.
    if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        rawResource = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    Text rawUser;
    // The first "@" ends the user, so "a@b@c" leaves "b@c" as the domain, and validateDomain
    // refuses that.
    if (std::size_t at = rest.find('@'); at != std::string_view::npos) {
        rawUser = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    // The parts are prepared into locals and moved out after every check has passed, so a caller
    // sees all of them or none.
    Opt user, domain, resource;
    if (!prepared(rawUser, XMPPStringPrep::prepNode, user) || !prepared(rest, XMPPStringPrep::prepDomain, domain) ||
        !prepared(rawResource, XMPPStringPrep::prepResource, resource))
        return false;
    if (!validateUser(viewOf(user), viewOf(domain), viewOf(resource)))
        return false;
    if (outUser)
        *outUser = std::move(user);
    if (outDomain)
        *outDomain = std::move(domain);
    if (outResource)
        *outResource = std::move(resource);
    return true;
}

fd::Ref<XMPPJID> XMPPJID::jidWithString(Text text)
{
    Opt user, domain, resource;
    if (!parse(text, &user, &domain, &resource))
        return nullptr;
    return make(std::move(user), std::move(domain), std::move(resource));
}

fd::Ref<XMPPJID> XMPPJID::jidWithString(Text text, Text resource)
{
    Opt preparedResource;
    // The given resource is checked before the text is parsed, because that failure needs no
    // parse.
    if (!prepared(resource, XMPPStringPrep::prepResource, preparedResource) ||
        !validateResource(viewOf(preparedResource)))
        return nullptr;
    Opt user, domain;
    // The text's own resource is discarded, but parse still prepares and checks it, so "host/"
    // fails even when a good resource is given.
    if (!parse(text, &user, &domain, nullptr))
        return nullptr;
    return make(std::move(user), std::move(domain), std::move(preparedResource));
}

fd::Ref<XMPPJID> XMPPJID::jidWithUser(Text user, Text domain, Text resource)
{
    Opt u, d, r;
    if (!prepared(user, XMPPStringPrep::prepNode, u) || !prepared(domain, XMPPStringPrep::prepDomain, d) ||
        !prepared(resource, XMPPStringPrep::prepResource, r))
        return nullptr;
    if (!validateUser(viewOf(u), viewOf(d), viewOf(r)))
        return nullptr;
    return make(std::move(u), std::move(d), std::move(r));
}

// The caller vouches for all three parts; even a missing domain is accepted here.
fd::Ref<XMPPJID> XMPPJID::jidWithPrevalidatedUser(Text user, Text domain, Text resource)
{
    return make(copyOf(user), copyOf(domain), copyOf(resource));
}

fd::Ref<XMPPJID> XMPPJID::jidWithPrevalidatedUserAndDomain(Text user, Text domain, Text resource)
{
    Opt r;
    if (!prepared(resource, XMPPStringPrep::prepResource, r) || !validateResource(viewOf(r)))
        return nullptr;
    return make(copyOf(user), copyOf(domain), std::move(r));
}

fd::Ref<XMPPJID> XMPPJID::copy() const
{
    // Sharing works because no public method except decoding changes the parts. shared_from_this
    // needs the object to be held by a Ref already.
    return std::static_pointer_cast<XMPPJID>(std::const_pointer_cast<fd::Object>(shared_from_this()));
}

fd::Ref<XMPPJID> XMPPJID::bareJID() const
{
    // An address that is already bare answers itself, so no new object is made.
    if (!resource_)
        return copy();
    return make(user_, domain_, std::nullopt);
}

fd::Ref<XMPPJID> XMPPJID::domainJID() const
{
    if (!user_ && !resource_)
        return copy();
    return make(std::nullopt, domain_, std::nullopt);
}

std::string XMPPJID::bare() const
{
    // An empty user still prints its "@", giving "@host", which parses back to the same parts.
    if (user_)
        return *user_ + "@" + domain_.value_or("");
    return domain_.value_or("");
}

std::string XMPPJID::full() const
{
    std::string out = bare();
    if (resource_)
        out += "/" + *resource_;
    return out;
}

fd::Ref<XMPPJID> XMPPJID::jidWithNewResource(Text resource) const
{
    // User and domain were settled when this address was made, so just the new resource is
    // prepared. Passing nullopt drops the resource.
    return jidWithPrevalidatedUserAndDomain(viewOf(user_), viewOf(domain_), resource);
}

bool XMPPJID::isEqualToJID(const fd::Ref<XMPPJID>& other) const
{
    return isEqualToJID(other, XMPPJIDCompareFull);
}

bool XMPPJID::isEqualToJID(const fd::Ref<XMPPJID>& other, unsigned options) const
{
    if (!other)
        return false;
    // Each option bit switches on one test, so options of 0 match any non-null JID. With
    // XMPPJIDCompareBare (3 = 1 + 2), "a@h/x" equals "a@h/y".
    if ((options & XMPPJIDCompareUser) && user_ != other->user_)
        return false;
    if ((options & XMPPJIDCompareDomain) && domain_ != other->domain_)
        return false;
    if ((options & XMPPJIDCompareResource) && resource_ != other->resource_)
        return false;
    return true;
}

bool XMPPJID::isEqual(const fd::Object& other) const
{
    // The exact type is compared, so a subclass instance is not equal to a plain JID.
    if (typeid(other) != typeid(XMPPJID))
        return false;
    const auto& jid = static_cast<const XMPPJID&>(other);
    return user_ == jid.user_ && domain_ == jid.domain_ && resource_ == jid.resource_;
}

std::size_t XMPPJID::hash() const
{
    // Built from the same three parts that isEqual compares, so equal addresses have equal hashes.
    // Keep the two in step.
    return murmur2Words(textHash(user_), textHash(domain_), textHash(resource_));
}

void XMPPJID::encodeWithCoder(fd::KeyedArchiver& coder) const
{
    // An absent part writes no key, and decoding turns a missing key back into an absent part; an
    // empty part is written as empty text.
    for (auto [key, part] : {std::pair{"user", &user_}, {"domain", &domain_}, {"resource", &resource_}})
        if (*part)
            coder.encodeObject(fd::Value(**part), key);
}

void XMPPJID::initWithCoder(fd::KeyedUnarchiver& coder)
{
    for (auto [key, part] : {std::pair{"user", &user_}, {"domain", &domain_}, {"resource", &resource_}}) {
        fd::Value v = coder.decodeObject(key);
        if (v.isText())
            *part = std::string(v.text());
        else
            part->reset();
    }
}

} // namespace tov
