// Filling the parameter bag.
#include "core/api/RequestParam.h"

#include "core/text/NSStrUtil.h"
#include "foundation/RuntimeDefinition.h"

namespace tov {

// Keeps an upload's parameters in two maps, one for text and one for files, where a later write
// under the same key replaces the earlier entry. put drops whatever NSStrUtil::notEmptyOrNull
// rejects, so a blank has to go in through putEmptyStringForKey, which skips that test. text reads
// back from the text map alone.
TOV_DEFINE_OBJECT(RequestParam);

void RequestParam::put(std::string_view key, const fd::Value& value)
{
    if (!NSStrUtil::notEmptyOrNull(value))
        return;
    strParam_.insert_or_assign(std::string(key), value);
}

void RequestParam::putEmptyStringForKey(std::string_view key)
{
    strParam_.insert_or_assign(std::string(key), fd::Value("  "));
}

void RequestParam::putFile(std::string_view key, const fd::Value& value, std::string_view name,
                           std::string_view mimeType, std::string_view)
{
    fd::DictionaryBuilder entry;
    entry.set("value", value);
    if (value.isData()) {
        entry.set("name", fd::Value(name.empty() ? std::string_view("file.jpg") : name));
        entry.set("mimeType", fd::Value(mimeType.empty() ? std::string_view("image/jpeg") : mimeType));
    } else if (value.isText()) {
        if (!name.empty())
            entry.set("name", fd::Value(name));
        if (!mimeType.empty())
            entry.set("mimeType", fd::Value(mimeType));
    } else {
        // Leaving before the insert means an unsupported value also keeps an older entry under
        // this key.
        return;
    }
    fileParam_.insert_or_assign(std::string(key), entry.build());
}

std::optional<std::string> RequestParam::text(std::string_view key) const
{
    auto found = strParam_.find(key);
    if (found == strParam_.end())
        return std::nullopt;
    // A value that is not text is given back in its stringValue form instead of being refused.
    return found->second.isText() ? std::string(found->second.text()) : found->second.stringValue();
}

} // namespace tov
