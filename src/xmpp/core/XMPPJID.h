// An XMPP address, user@domain/resource, with each part in prepared form.
// Immutable: copying answers the same object.
//
// Parsing splits at the first "/" before it looks for "@", so "a/b@c" is the
// domain "a" with the resource "b@c". A part that fails preparation fails the
// address; so do an empty domain, a domain holding "@", an empty resource and
// parts of 1024 bytes or more. An empty user ("@host") is kept as the empty
// user.
#pragma once

#include "foundation/Coding.h"
#include "foundation/Runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

// Bits of the parts compared by isEqualToJID.
enum XMPPJIDCompareOptions : unsigned {
    XMPPJIDCompareUser = 1,
    XMPPJIDCompareDomain = 2,
    XMPPJIDCompareResource = 4,
    XMPPJIDCompareBare = 3,
    XMPPJIDCompareFull = 7,
};

class XMPPJID : public fd::Object, public fd::Coding {
public:
    using Text = std::optional<std::string_view>;

    // An empty address; decoding fills it.
    XMPPJID() = default;

    static fd::Ref<XMPPJID> jidWithString(Text text);
    // The text's user and domain with the given resource (nullopt: none).
    static fd::Ref<XMPPJID> jidWithString(Text text, Text resource);
    static fd::Ref<XMPPJID> jidWithUser(Text user, Text domain, Text resource);
    // No preparation and no check.
    static fd::Ref<XMPPJID> jidWithPrevalidatedUser(Text user, Text domain, Text resource);
    // User and domain as given; the resource prepared and checked.
    static fd::Ref<XMPPJID> jidWithPrevalidatedUserAndDomain(Text user, Text domain, Text resource);

    static bool validateDomain(Text domain);
    // nullopt passes; only the empty text fails.
    static bool validateResource(Text resource);
    static bool validateUser(Text user, Text domain, Text resource);
    // Splits and prepares the text; the out slots (each may be null) get the
    // prepared parts on success and nullopt otherwise.
    static bool parse(Text text, std::optional<std::string>* user, std::optional<std::string>* domain,
                      std::optional<std::string>* resource);

    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& domain() const { return domain_; }
    const std::optional<std::string>& resource() const { return resource_; }

    fd::Ref<XMPPJID> bareJID() const;
    fd::Ref<XMPPJID> domainJID() const;
    std::string bare() const;
    std::string full() const;
    bool isBare() const { return !resource_; }
    bool isBareWithUser() const { return user_ && !resource_; }
    bool isFull() const { return resource_.has_value(); }
    bool isFullWithUser() const { return user_ && resource_; }
    bool isServer() const { return !user_; }
    // nullptr when the prepared resource is empty or fails preparation.
    fd::Ref<XMPPJID> jidWithNewResource(Text resource) const;

    bool isEqualToJID(const fd::Ref<XMPPJID>& other) const;
    bool isEqualToJID(const fd::Ref<XMPPJID>& other, unsigned options) const;
    // Only another XMPPJID with the same three parts.
    bool isEqual(const fd::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override { return full(); }
    fd::Ref<XMPPJID> copy() const;

    // Keys "user", "domain", "resource"; decoding does not prepare again.
    void encodeWithCoder(fd::KeyedArchiver& coder) const override;
    void initWithCoder(fd::KeyedUnarchiver& coder) override;

    TOV_OBJECT(XMPPJID, fd::Object)

private:
    static fd::Ref<XMPPJID> make(std::optional<std::string> user, std::optional<std::string> domain,
                                 std::optional<std::string> resource);

    std::optional<std::string> user_;
    std::optional<std::string> domain_;
    std::optional<std::string> resource_;
};

} // namespace tov
