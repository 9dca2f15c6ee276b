// Filling, dumping, archiving and comparing models by their declared properties.
#include "core/records/ReflectiveModel.h"

#include "core/records/ReflectiveModelRuntimeHelper.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/RuntimeDefinition.h"
#include "support/json/JXSerializing.h"

#include <algorithm>

namespace tov {

// Moves models to and from dictionaries and archives by walking the properties listed for the
// object's runtime class, so a subclass has only to declare its own. The id lives apart in
// objectId_ and is read and written separately. Dictionary output passes values through
// entryFor(), which flattens nested models, while archives take them unconverted. Equality and
// hash rest on the id.
TOV_DEFINE_OBJECT(ReflectiveModel);

namespace {

// The id has a different key in each format: this one in dictionaries, the next in archives.
// Changing either makes ids already stored under it unreadable.
constexpr std::string_view kIdKey = "idProperty";
constexpr std::string_view kObjectIdKey = "objectId";

fd::Value dictionaryOfModel(const fd::Value& value)
{
    auto model = value.objectAs<ReflectiveModel>();
    return model ? model->toDictionary() : value;
}

// A dictionary travels as JSON text unless it carries bytes, which JSON cannot.
fd::Value dictionaryEntry(const fd::Value& dictionary)
{
    // Only the direct entries are searched for bytes; if JSONString() gives nothing, the
    // dictionary is likewise returned as it is.
    auto items = dictionary.size();
    for (std::size_t i = 0; i < items; ++i)
        if (dictionary.entryAt(i).value.isData())
            return dictionary;
    auto json = JSONString(dictionary);
    if (!json)
        return dictionary;
    return fd::Value(*json);
}

fd::Value entryFor(const fd::Value& value)
{
    if (value.isObject())
        return dictionaryOfModel(value);
    if (value.isArray()) {
        // The first item decides for the whole list: [model, 5] is converted item by item, with 5
        // passing through, while [5, model] is returned unchanged.
        if (value.empty() || !value.items().front().template objectAs<ReflectiveModel>())
            return value;
        fd::ArrayBuilder list(value.size());
        for (const fd::Value& item : value.items())
            list.add(dictionaryOfModel(item));
        return list.build();
    }
    if (value.isDictionary())
        return dictionaryEntry(value);
    return value;
}

} // namespace

fd::Ref<ReflectiveModel> ReflectiveModel::objectFromDictionary(const fd::Class& cls, const fd::Value& dictionary)
{
    // Null when the class creates something that is not a ReflectiveModel; callers must check.
    auto model = std::dynamic_pointer_cast<ReflectiveModel>(cls.create());
    if (model)
        model->initWithDictionary(dictionary);
    return model;
}

void ReflectiveModel::initWithDictionary(const fd::Value& dictionary)
{
    for (const fd::Property* property : ReflectiveModelRuntimeHelper::properties(*objectClass())) {
        const fd::Value& value = dictionary[property->name()];
        // Absent and null entries leave the current value alone, so a partial dictionary updates
        // only what it names.
        if (value.isNilOrNull() || property->isReadOnly())
            continue;
        property->set(*this, value);
    }
    const fd::Value& id = dictionary[kIdKey];
    if (id.isNilOrNull())
        return;
    objectId_ = std::make_unique<const std::string>(id.isText() ? std::string(id.text()) : id.description());
}

fd::Value ReflectiveModel::toDictionaryWithProperty(const PropertyFilter& filter) const
{
    fd::DictionaryBuilder out;
    if (objectId_)
        out.set(kIdKey, fd::Value(*objectId_));
    for (const fd::Property* property : ReflectiveModelRuntimeHelper::properties(*objectClass())) {
        if (filter && !filter(property->name()))
            continue;
        fd::Value value = property->get(*this);
        // Only nil is left out; a null value is still written.
        if (value.isNil())
            continue;
        out.set(property->name(), entryFor(value));
    }
    return out.build();
}

void ReflectiveModel::encodeWithCoder(fd::KeyedArchiver& coder) const
{
    if (objectId_)
        coder.encodeObject(fd::Value(*objectId_), kObjectIdKey);
    // Read-only properties are archived too, though initWithCoder() skips them.
    for (const fd::Property* property : ReflectiveModelRuntimeHelper::properties(*objectClass()))
        coder.encodeObject(property->get(*this), property->name());
}

void ReflectiveModel::initWithCoder(fd::KeyedUnarchiver& coder)
{
    fd::Value id = coder.decodeObject(kObjectIdKey);
    // Unlike initWithDictionary(), which keeps the old id when none is given, this clears it.
    objectId_ = id.isText() ? std::make_unique<const std::string>(id.text()) : nullptr;
    for (const fd::Property* property : ReflectiveModelRuntimeHelper::properties(*objectClass())) {
        if (property->isReadOnly())
            continue;
        fd::Value value = coder.decodeObject(property->name());
        if (!value.isNilOrNull())
            property->set(*this, value);
    }
}

bool ReflectiveModel::isEqual(const fd::Object& other) const
{
    const auto* model = dynamic_cast<const ReflectiveModel*>(&other);
    // Classes are not compared: models of two subclasses with the same id are equal. If either id
    // is missing, the answer is false.
    return model && objectId_ && model->objectId_ && *objectId_ == *model->objectId_;
}

std::size_t ReflectiveModel::hash() const
{
    // Uses the same id as isEqual(), so equal models hash alike; changing the id of a model held
    // in a hashed container would misplace it.
    return objectId_ ? std::hash<std::string>()(*objectId_) : fd::Object::hash();
}

std::string ReflectiveModel::description() const
{
    return "#<" + className() + ": id = " + (objectId_ ? *objectId_ : "(null)") + " " + toDictionary().description() + ">";
}

void ReflectiveModel::setObjectIdText(std::string text)
{
    // Empty text means no id, so dictionaries then carry no id entry.
    if (text.empty())
        objectId_.reset();
    else
        objectId_ = std::make_unique<const std::string>(std::move(text));
}

} // namespace tov
