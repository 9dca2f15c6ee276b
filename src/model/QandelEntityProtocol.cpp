// The record rule: reading declared fields from decoded JSON.
#include "model/QandelEntityProtocol.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "model/AllRecords.h"

#include <string>

namespace tov {

// Fills records from decoded JSON by walking their declared fields, and archives and restores
// those same fields. build() creates the instance and initWithJson visits its class levels;
// readField stores one value by field kind, and recordFor calls build() again for nested records.
// The first error ends the parse and travels back through all these calls. Every such error gets
// the same domain and code 1 here, so only the text tells them apart.
fd::Error recordError(std::string_view description)
{
    return fd::Error::withDescription(kRecordErrorDomain, 1, description);
}

namespace {

// A program that builds records links the list of reply classes too, and with
// it the registration of every record class (the client finds replies by name).
[[gnu::used]] const auto keepReplyClassesLinked = &replyClasses;

// The class named in the text is the one that declares the field, which can be a superclass of the
// record being read.
fd::Error fieldError(const fd::Class& level, const fd::Property& field, std::string_view what)
{
    std::string text = level.name();
    text += '.';
    text += field.name();
    text += ": ";
    text += what;
    return recordError(text);
}

// A record of the field's class for one JSON value (not null).
fd::ErrorOr<fd::Value> recordFor(const fd::Class& level, const fd::Property& field, const fd::Value& json)
{
    const fd::Class* cls = field.valueClass();
    if (!cls)
        return fieldError(level, field, "declares no record class");
    if (json.isObject()) {
        // This instance exists only to be asked whether its class takes built records; it is
        // dropped afterwards and never becomes the result.
        auto self = std::dynamic_pointer_cast<QandelEntityProtocol>(cls->create());
        fd::Ref<fd::Object> given = json.object();
        const fd::Class* givenClass = given ? given->objectClass() : nullptr;
        if (self && self->acceptsBuiltRecord() && givenClass && givenClass->isSubclassOf(*cls))
            return json;
        return fieldError(level, field, "holds an object where a record is expected");
    }
    // Nil passes on purpose: build() then returns a new record with nothing read into it, which is
    // how an absent field gets its empty block. JSON null does not get this far, since readField
    // handles it for single records and for list elements.
    if (!json.isNil() && !json.isDictionary())
        return fieldError(level, field, "is not a JSON object");
    auto record = TOV_TRY(QandelEntityProtocol::build(*cls, json));
    return fd::Value(fd::Ref<fd::Object>(std::move(record)));
}

fd::ErrorOr<void> readField(QandelEntityProtocol& self, const fd::Class& level, const fd::Property& field,
                            const fd::Value* found, JsonNulls nulls)
{
    // A missing key becomes nil, which is distinct from JSON null, so the null checks below do not
    // fire for absent fields.
    const fd::Value absent;
    const fd::Value& json = found ? *found : absent;
    const bool isNull = json.isNull();
    switch (field.type()) {
    case fd::PropertyType::Value:
        // No kind check is made here: a number or dictionary sent under a JsonText field is stored
        // as it came.
        field.set(self, isNull && nulls == JsonNulls::Empty ? fd::Value() : json);
        return {};
    case fd::PropertyType::Bool:
        if (isNull && nulls == JsonNulls::AsSent)
            return fieldError(level, field, "is null where a BOOL is expected");
        if (json.isArray() || json.isDictionary() || json.isObject())
            return fieldError(level, field, "is not a BOOL value");
        field.set(self, fd::Value(json.boolValue()));
        return {};
    case fd::PropertyType::Object: {
        if (isNull) {
            if (nulls == JsonNulls::AsSent)
                return fieldError(level, field, "is null where a record is expected");
            field.set(self, fd::Value());
            return {};
        }
        auto record = recordFor(level, field, json);
        if (!record)
            return record.error();
        field.set(self, record.value());
        return {};
    }
    case fd::PropertyType::Array: {
        // An empty dictionary counts as an empty list: {} gives no elements, while {"a": 1} fails.
        if (json.isDictionary() && !json.empty())
            return fieldError(level, field, "is not a JSON array");
        if (!json.isNilOrNull() && !json.isArray() && !json.isDictionary())
            return fieldError(level, field, "is not a JSON array");
        // A null list ends up empty under both JsonNulls settings, because nulls is not consulted
        // in this case.
        fd::ArrayBuilder list(json.size());
        if (json.isArray()) {
            for (const fd::Value& element : json.items()) {
                // Unlike a null list, a single null element fails the whole parse: [{}, null]
                // yields an error, not a list of one.
                if (element.isNull())
                    return fieldError(level, field, "holds a null element");
                auto record = TOV_TRY(recordFor(level, field, element));
                list.add(std::move(record));
            }
        }
        field.set(self, list.build());
        return {};
    }
    default:
        return fieldError(level, field, "is not of a record field kind");
    }
}

} // namespace

JsonNulls QandelEntityProtocol::jsonNullsOf(const fd::Class&) const
{
    return JsonNulls::Empty;
}

bool QandelEntityProtocol::isRecordField(const fd::Class&, const fd::Property&) const
{
    return true;
}

void QandelEntityProtocol::encodeWithCoder(fd::KeyedArchiver& coder) const
{
    const fd::Class* cls = objectClass();
    if (!cls)
        return;
    for (const fd::Property* field : cls->properties()) {
        // The declaring class is passed, as in initWithJson, so one override keeps a field out of
        // both JSON and archive.
        if (!isRecordField(field->owner(), *field))
            continue;
        if (field->type() == fd::PropertyType::Bool)
            coder.encodeBool(field->get(*this).asBool(), field->name());
        else
            coder.encodeObject(field->get(*this), field->name());
    }
}

void QandelEntityProtocol::initWithCoder(fd::KeyedUnarchiver& coder)
{
    const fd::Class* cls = objectClass();
    if (!cls)
        return;
    for (const fd::Property* field : cls->properties()) {
        // Read-only fields are skipped only when restoring and parsing; encodeWithCoder still
        // writes them.
        if (field->isReadOnly() || !isRecordField(field->owner(), *field))
            continue;
        // A key the archive lacks leaves the field empty.
        fd::Value value = coder.decodeObject(field->name());
        if (!value.isNil())
            field->set(*this, value);
    }
}

fd::ErrorOr<void> QandelEntityProtocol::initWithJson(const fd::Value& json)
{
    // Stopping here for nil also ends the recursion: the nested records of an absent record are
    // not built in turn.
    if (json.isNil())
        return {};
    const fd::Class* cls = objectClass();
    if (!json.isDictionary())
        return recordError(std::string(cls ? cls->name() : className()) + ": the JSON value is not an object");
    // The null rule is asked for per level, so one record can mix both. In a BaseObjResponse,
    // "Property": null is read at its own level under Empty and leaves no block, while "Error":
    // null is read at the BaseErrorResponse level under AsSent and fails.
    for (const fd::Class* level = cls; level; level = level->superclass()) {
        const JsonNulls nulls = jsonNullsOf(*level);
        for (const fd::Property& field : level->ownProperties()) {
            if (field.isReadOnly() || !isRecordField(*level, field))
                continue;
            // Fields set before a failure keep their new values, so a record whose initWithJson
            // failed is half filled. build() drops such a record and returns just the error.
            auto read = readField(*this, *level, field, json.find(field.name()), nulls);
            if (!read)
                return read;
        }
    }
    return {};
}

fd::ErrorOr<fd::Ref<QandelEntityProtocol>> QandelEntityProtocol::build(const fd::Class& cls, const fd::Value& json)
{
    // The cast yields null for a class outside this hierarchy, which turns a wrong class into an
    // error before any JSON is read.
    auto record = std::dynamic_pointer_cast<QandelEntityProtocol>(cls.create());
    if (!record)
        return recordError(cls.name() + " is not a record class");
    TOV_TRY(record->initWithJson(json));
    return record;
}

} // namespace tov
