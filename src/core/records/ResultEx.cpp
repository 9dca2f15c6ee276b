// Models from the JSON text of a result record.
#include "core/records/ResultEx.h"

#include "core/text/NSStrUtil.h"
#include "foundation/RuntimeDefinition.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

namespace tov {

// Turns JSON text into models. Both static conversions run the value through parsedJson and hand
// each resulting dictionary to modelFrom, which fills a new instance of the given class; the
// member overloads feed them the record's own object and list text. Failures come back as nullptr
// or an empty optional. The conversions do not look at the result code, so a caller that cares
// asks isSuccess itself.
TOV_DEFINE_OBJECT(ResultEx);

namespace {

// The parsed JSON of the value, or nil when there is nothing to build from.
fd::Value parsedJson(const fd::Class* cls, const fd::Value& value)
{
    if (!cls)
        return {};
    std::string text;
    if (value.isText()) {
        text = value.text();
    } else if (!value.isNilOrNull()) {
        // A value that is already structured is written out as JSON and parsed again below, so it
        // meets the same checks as text.
        auto json = JSONString(value);
        if (!json)
            return {};
        text = std::move(*json);
    }
    // A nil or null value left the text empty and ends here.
    if (NSStrUtil::isEmptyOrNull(fd::Value(text)))
        return {};
    auto parsed = objectFromJSONString(text);
    return parsed ? *parsed : fd::Value();
}

fd::Ref<ReflectiveModel> modelFrom(const fd::Class& cls, const fd::Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    return ReflectiveModel::objectFromDictionary(cls, json);
}

} // namespace

fd::Ref<ReflectiveModel> ResultEx::getDataObject(const fd::Class* cls, const fd::Value& value)
{
    fd::Value json = parsedJson(cls, value);
    // A null class yields nil JSON, so this test also guards the dereference of cls.
    return json.isNil() ? nullptr : modelFrom(*cls, json);
}

std::optional<std::vector<fd::Ref<ReflectiveModel>>> ResultEx::getDataArray(const fd::Class* cls,
                                                                             const fd::Value& value)
{
    fd::Value json = parsedJson(cls, value);
    // Covers a null class as well, since nil is no array. An empty JSON list passes and gives an
    // empty vector, not nullopt.
    if (!json.isArray())
        return std::nullopt;
    std::vector<fd::Ref<ReflectiveModel>> models;
    // Skipped elements leave no gap: [{...}, 5, {...}] gives two models, so positions may differ
    // from the JSON list.
    for (const fd::Value& element : json.items())
        if (auto model = modelFrom(*cls, element))
            models.push_back(std::move(model));
    return models;
}

fd::Ref<ReflectiveModel> ResultEx::getDataObject(const fd::Class* cls) const
{
    return getDataObject(cls, fd::Value(object()));
}

std::optional<std::vector<fd::Ref<ReflectiveModel>>> ResultEx::getDataArray(const fd::Class* cls) const
{
    return getDataArray(cls, fd::Value(list()));
}

bool ResultEx::isSuccess() const
{
    fd::Value code(ret());
    // "0" and "12" succeed, "-1" fails; an unset code fails before its number is read.
    return NSStrUtil::notEmptyOrNull(code) && code.intValue() >= 0;
}

} // namespace tov
