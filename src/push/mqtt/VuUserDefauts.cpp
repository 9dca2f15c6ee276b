// The credential record and its keychain item.
#include "push/mqtt/VuUserDefauts.h"

namespace tov {

namespace {

// Anything that is neither text nor nil or null goes through stringValue(), so this reading is
// looser than the text test in isRegisteredDict().
std::optional<std::string> textOf(const fd::Value& dict, const char* key)
{
    const fd::Value& v = dict[key];
    if (v.isText())
        return std::string(v.text());
    if (v.isNilOrNull())
        return std::nullopt;
    return v.stringValue();
}

} // namespace

VuUserDefauts::VuUserDefauts(const std::string& appkey)
    : VuKeychainService_(fd::make<VuKeychain>(kKeychainService, "", 5)), keychainKey_(kKeyPrefix + appkey)
{
    fd::Value stored = VuKeychainService_->objectForKey(keychainKey_);
    // A stored value of another type is ignored, and reload() then reads the fields from an
    // untouched infoDict_.
    if (stored.isDictionary())
        infoDict_ = stored;
    reload();
}

fd::Ref<VuUserDefauts> VuUserDefauts::initAppkey(const std::string& appkey)
{
    return fd::make<VuUserDefauts>(appkey);
}

void VuUserDefauts::reloadWithInfoDict(const fd::Value& dict)
{
    // The merge must finish before infoDict_ is replaced, since deviceId_ still holds the id from
    // the previous record.
    fd::DictionaryBuilder merged(dict);
    if (!dict.contains("d") && deviceId_)
        merged.set("d", fd::Value(*deviceId_));
    infoDict_ = merged.build();
    synchronize();
    reload();
}

bool VuUserDefauts::isRegisteredDict(const fd::Value& dict) const
{
    if (!dict.isDictionary())
        return false;
    // These must be real texts: a number under "c" fails here even though textOf() would convert
    // it.
    for (const char* key : {"c", "u", "p"})
        if (!dict[key].isText())
            return false;
    return deviceId_ || dict["d"].isText();
}

bool VuUserDefauts::isRegistered() const
{
    return clientId_ && deviceId_ && username_ && passwd_;
}

void VuUserDefauts::onLoginRefused()
{
    fd::DictionaryBuilder kept(infoDict_);
    kept.remove("c").remove("u").remove("p");
    // The fields are derived from infoDict_, so it changes first; reload() then empties the three
    // fields and isRegistered() turns false.
    infoDict_ = kept.build();
    reload();
    synchronize();
}

void VuUserDefauts::synchronize()
{
    VuKeychainService_->setObject(infoDict_, keychainKey_);
}

// The four fields are a parsed copy of infoDict_. Call this after each change to the dictionary,
// or the getters keep returning old credentials.
void VuUserDefauts::reload()
{
    deviceId_ = textOf(infoDict_, "d");
    clientId_ = textOf(infoDict_, "c");
    username_ = textOf(infoDict_, "u");
    passwd_ = textOf(infoDict_, "p");
}

} // namespace tov
