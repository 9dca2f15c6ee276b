// Generated replies and their field-by-field check.
#include "RecordSamples.h"

#include <string_view>

namespace tov::testing {

namespace {

// Generates a reply from a class's declared fields and checks a parsed record against the JSON it
// came from. sampleJson walks the properties with one running counter that picks each value;
// sampleDifference walks the same properties and works out independently what every field should
// hold. Nested records send both walks back into themselves, and the check stops at the first
// mismatch. An instance is made where the class alone cannot say which fields belong to the record
// rule.
fd::Ref<QandelEntityProtocol> prototypeOf(const fd::Class& cls)
{
    return std::dynamic_pointer_cast<QandelEntityProtocol>(cls.create());
}

// The counter picks both kind and content: 3 gives a text ending in "-3", 4 gives 28 and 5 gives
// 5.5. Distinct values make a field filled from the wrong key show up.
fd::Value scalarSample(const fd::Property& field, int n)
{
    switch (n % 3) {
    case 0: return fd::Value(std::string("值-") + field.name() + "-" + std::to_string(n));
    case 1: return fd::Value(n * 7);
    default: return fd::Value(n + 0.5);
    }
}

// The number 1 is included so that the conversion to truth is exercised: 3 gives true, 4 gives 1
// and 5 gives false.
fd::Value boolSample(int n)
{
    switch (n % 3) {
    case 0: return fd::Value(true);
    case 1: return fd::Value(1);
    default: return fd::Value(false);
    }
}

// The counter is passed by reference, so nested records continue the numbering and do not repeat
// their parent's values.
fd::Value sampleOf(const fd::Class& cls, int& n)
{
    fd::DictionaryBuilder json;
    for (const fd::Property* field : cls.properties()) {
        ++n;
        const fd::Class* element = field->valueClass();
        switch (field->type()) {
        case fd::PropertyType::Bool: json.set(field->name(), boolSample(n)); break;
        case fd::PropertyType::Object:
            // An object field without a declared class has no properties to walk and gets a scalar
            // instead.
            json.set(field->name(), element ? sampleOf(*element, n) : scalarSample(*field, n));
            break;
        case fd::PropertyType::Array:
            // Braced elements are evaluated left to right, so the second object takes later
            // numbers and differs from the first. A list with no element class gets no key.
            if (element)
                json.set(field->name(), fd::Value::array({sampleOf(*element, n), sampleOf(*element, n)}));
            break;
        default: json.set(field->name(), scalarSample(*field, n)); break;
        }
    }
    return json.build();
}

std::string where(const fd::Property& field, std::string_view what)
{
    return field.owner().name() + "." + field.name() + " (" + std::string(what) + ")";
}

std::string recordDifference(const fd::Property& field, const fd::Value& held, const fd::Value& json)
{
    auto record = held.objectAs<QandelEntityProtocol>();
    if (!record)
        return where(field, "no record");
    // The class must match exactly; a subclass counts as a difference.
    if (record->objectClass() != field.valueClass())
        return where(field, "record of another class");
    // Nil stands for a missing key, which should have built a record with empty fields, so the
    // comparison runs against an empty object.
    return sampleDifference(*record, json.isNil() ? fd::Value::dictionary({}) : json);
}

std::string fieldDifference(const QandelEntityProtocol& record, const fd::Property& field, const fd::Value* found)
{
    const fd::Value held = field.get(record);
    // A missing key leaves found null, while a JSON null is found but not given. The cases below
    // need that distinction.
    const bool given = found && !found->isNull();
    // Fields outside the rule are settled first, because they must stay empty even when the JSON
    // has a value under their name.
    if (!record.isRecordField(field.owner(), field)) {
        const bool empty = held.isNil() || (held.isBool() && !held.asBool()) || (held.isArray() && held.empty());
        return empty ? "" : where(field, "outside the rule yet filled");
    }
    switch (field.type()) {
    case fd::PropertyType::Bool:
        return held.asBool() == (given && found->boolValue()) ? "" : where(field, "truth");
    case fd::PropertyType::Object:
        if (found && found->isNull())
            return held.isNil() ? "" : where(field, "null gave a record");
        return recordDifference(field, held, given ? *found : fd::Value());
    case fd::PropertyType::Array: {
        const std::size_t count = given ? found->size() : 0;
        if (held.size() != count)
            return where(field, "list size");
        // The sizes already match, so one index is valid on both sides; with a null or missing
        // list the count is 0 and found is not touched.
        for (std::size_t i = 0; i < count; ++i) {
            std::string inner = recordDifference(field, held[i], (*found)[i]);
            if (!inner.empty())
                return inner;
        }
        return "";
    }
    default: {
        // The owner of the field decides, not the record's class, so inherited envelope fields and
        // a subclass's own fields may treat null differently within one record.
        const bool keepsNull = record.jsonNullsOf(field.owner()) == JsonNulls::AsSent;
        const fd::Value expected = found && (given || keepsNull) ? *found : fd::Value();
        if (held.kind() == expected.kind() && held.isEqual(expected))
            return "";
        return where(field, held.description() + " vs " + expected.description());
    }
    }
}

} // namespace

fd::Value sampleJson(const fd::Class& cls)
{
    // Counting restarts with each call, so a class yields the same sample every time. The first
    // field gets 1: the number 7 for a value field, 1 for a BOOL.
    int n = 0;
    return sampleOf(cls, n);
}

fd::Value withMember(const fd::Value& json, std::string_view key, const fd::Value& value)
{
    fd::DictionaryBuilder changed(json);
    // To send an explicit null, pass a null value, not nil, since nil drops the key.
    if (value.isNil())
        changed.remove(key);
    else
        changed.set(key, value);
    return changed.build();
}

std::string sampleDifference(const QandelEntityProtocol& record, const fd::Value& json)
{
    const fd::Class* cls = record.objectClass();
    if (!cls)
        return record.className() + " (no runtime class)";
    for (const fd::Property* field : cls->properties()) {
        std::string d = fieldDifference(record, *field, json.find(field->name()));
        if (!d.empty())
            return d;
    }
    return "";
}

std::set<std::string> recordFieldNames(const fd::Class& cls)
{
    std::set<std::string> names;
    // isRecordField is asked of an instance, so one is created first. A class whose instances are
    // not records gives an empty set.
    auto record = prototypeOf(cls);
    if (!record)
        return names;
    for (const fd::Property* field : cls.properties())
        if (record->isRecordField(field->owner(), *field))
            names.insert(field->name());
    return names;
}

} // namespace tov::testing
