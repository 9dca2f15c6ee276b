// Items live in the platform keychain (security/Keychain.h).
#include "push/mqtt/VuKeychain.h"

#include "foundation/PropertyList.h"
#include "security/Keychain.h"

#include <algorithm>

namespace tov {

namespace {

// Stores values in the keychain under one service and access group, text as its plain bytes and
// other values as binary property lists. setObject picks the form and objectForKey recognises it
// again from the bytes alone, so the two must agree.
sec::KeychainQuery queryFor(const std::string& service, const std::string& account, const std::string& group)
{
    return {service, account, group};
}

// "$archiver" is the key that marks a keyed archive. objectForKey gives nil for one instead of its
// internal layout.
bool isArchive(const fd::Value& v)
{
    return v.isDictionary() && v.contains("$archiver");
}

} // namespace

VuKeychain::VuKeychain() = default;

// The clamp keeps the later cast to KeychainAccessibility between 0 and 5: 9 becomes 5 and -1
// becomes 0.
VuKeychain::VuKeychain(std::string service, std::string accessGroup, int accessibility)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)), accessibility_(std::clamp(accessibility, 0, 5))
{
}

std::optional<std::vector<std::uint8_t>> VuKeychain::dataForKey(const std::string& key) const
{
    auto item = sec::Keychain().find(queryFor(service_, key, accessGroup_));
    if (!item)
        return std::nullopt;
    return std::move(item->data);
}

bool VuKeychain::setObject(const fd::Value& object, const std::string& key)
{
    sec::Keychain keychain;
    if (object.isNil())
        return keychain.remove(queryFor(service_, key, accessGroup_)).ok();
    std::string bytes;
    // Text that happens to be a valid binary property list is wrapped in another one; stored
    // plainly, it would be read back as the object it encodes.
    if (object.isText() && !fd::PropertyList::parseBinary(object.text()).ok()) {
        bytes = std::string(object.text());
    } else {
        auto plist = fd::PropertyList::serializeBinary(object);
        if (!plist)
            return false;
        bytes = std::move(plist.value());
    }
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    // Only the add path passes accessibility_; an update hands over just the new data.
    if (dataForKey(key))
        return keychain.update(queryFor(service_, key, accessGroup_), data).ok();
    sec::KeychainItem item{service_, key, accessGroup_, static_cast<sec::KeychainAccessibility>(accessibility_), data};
    return keychain.add(item).ok();
}

fd::Value VuKeychain::objectForKey(const std::string& key) const
{
    auto data = dataForKey(key);
    if (!data)
        return fd::Value();
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    if (fd::PropertyList::isBinary(bytes)) {
        if (auto object = fd::PropertyList::parseBinary(bytes))
            return isArchive(*object) ? fd::Value() : object.value();
    } else if (auto object = fd::PropertyList::parse(bytes); object && isArchive(*object)) {
        return fd::Value();
    }
    // Plain text, bytes that look binary but do not parse, and XML property lists that are no
    // archive all come back as text.
    return fd::Value(bytes);
}

} // namespace tov
