// The base of every reply and entity record: one rule builds a record from
// decoded JSON, driven by the fields the class declares with TOV_OBJECT.
//
// A record declares each field once, in reading order; the declaration drives
// parsing here and archiving in the foundation's keyed archiver (which writes
// and restores declared properties). The member type picks the field kind:
//
//     JsonText / JsonNumber   the JSON value as sent; null or absent: nil
//     bool                    the value's truth; null or absent: false
//     fd::Ref<X>              a new X built from the value; null: none;
//                             absent: an X with every field empty
//     std::vector<fd::Ref<X>> one new X per element; null or absent: empty
//
// A reply class reads its own fields first, then its superclasses' (payload
// before the envelope). A value of the wrong JSON kind where a record, a list
// or a BOOL is expected fails the whole parse.
//
// Records archive through Coding: every record field under its name, BOOLs
// with the boolean coder, in the order of parsing. A class may keep declared
// fields out of the rule (isRecordField): those are neither read from JSON
// nor archived, yet stay readable by name like any declared property.
#pragma once

#include "foundation/Coding.h"
#include "foundation/Error.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

#include <cstdint>
#include <string_view>

namespace tov {

// The declared kinds of scalar fields. Both keep the JSON value exactly as
// the server sent it; readers rely on the server sending the declared kind.
using JsonText = fd::Value;
using JsonNumber = fd::Value;

inline constexpr const char* kRecordErrorDomain = "tov.record";

// How the fields that one class declares take a JSON null.
enum class JsonNulls : std::uint8_t {
    Empty,  // the field is emptied (nil, false, no record, empty list)
    AsSent, // text and number keep the null; a null where a record or a BOOL is expected fails
};

class QandelEntityProtocol : public fd::Object, public fd::Coding {
public:
    // Fills the declared fields from the JSON object of the record's
    // position. nil leaves every field as it is (empty on a new record).
    virtual fd::ErrorOr<void> initWithJson(const fd::Value& json);

    // How the fields declared by `level` (this class or one of its
    // superclasses) take a JSON null.
    virtual JsonNulls jsonNullsOf(const fd::Class& level) const;
    // Whether a built record of this class, given where its JSON belongs,
    // stands for itself instead of being parsed (the saved session's users).
    virtual bool acceptsBuiltRecord() const { return false; }
    // Whether a field that `level` declares is read from JSON and archived.
    // Every field is, unless the class fills it itself or inherits fields
    // that it never reads.
    virtual bool isRecordField(const fd::Class& level, const fd::Property& field) const;

    void encodeWithCoder(fd::KeyedArchiver& coder) const override;
    void initWithCoder(fd::KeyedUnarchiver& coder) override;

    // A new record of `cls`, which must derive from this class, built from json.
    static fd::ErrorOr<fd::Ref<QandelEntityProtocol>> build(const fd::Class& cls, const fd::Value& json);
    template <class T> static fd::ErrorOr<fd::Ref<T>> build(const fd::Value& json)
    {
        auto record = build(T::staticClass(), json);
        if (!record)
            return record.error();
        return std::static_pointer_cast<T>(std::move(record.value()));
    }
};

fd::Error recordError(std::string_view description);

} // namespace tov
