// A dictionary-like view of generic-password keychain items of one service:
// objects are stored as binary property lists, plain text as its UTF-8 bytes.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tov {

class VuKeychain : public fd::Object {
public:
    // Accessibility: an index into when unlocked, after first unlock, always,
    // and the same three "this device only".
    VuKeychain();
    VuKeychain(std::string service, std::string accessGroup, int accessibility = 0);

    const std::string& service() const { return service_; }
    const std::string& accessGroup() const { return accessGroup_; }
    int accessibility() const { return accessibility_; }

    // The item's data for the account, nothing when there is none.
    std::optional<std::vector<std::uint8_t>> dataForKey(const std::string& key) const;
    // Nil deletes. Text is stored as its UTF-8 bytes unless those bytes are a
    // binary property list; anything else as a binary property list.
    bool setObject(const fd::Value& object, const std::string& key);
    // Binary property lists come back as their object; other data as text; a
    // keyed archive (a dictionary with "$archiver") in any format as nil.
    fd::Value objectForKey(const std::string& key) const;
    bool removeObjectForKey(const std::string& key) { return setObject(fd::Value(), key); }

    // Keyed subscripting: reading is objectForKey, writing is setObject.
    fd::Value operator[](const std::string& key) const { return objectForKey(key); }
    bool setObjectForKeyedSubscript(const fd::Value& object, const std::string& key) { return setObject(object, key); }

private:
    std::string service_;
    std::string accessGroup_;
    int accessibility_ = 0;
};

} // namespace tov
