// Records, a sample object graph and a canonical printed form shared by the
// archive tests and the second process that reads and writes their archives.
#pragma once

#include "foundation/Coding.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Runtime.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace tov::fd::samples {

// Builds one fixed object graph and prints values in a canonical text form, so that two graphs can
// be compared as strings. The record classes declare their members through TOV_OBJECT, and Dumper
// walks objects by those declared properties, so a member left out of the list would not show in a
// dump. sampleRoot() builds on sampleUser(), which fills its lists through role() and
// organization(). Some objects are reached by more than one path, so a copy made where a reference
// was shared changes the printed text.
class ArRole : public Object {
public:
    Value RoleID;
    Value CreateOn;
    Value R_RoleName;
    Value R_Description;
    TOV_OBJECT(ArRole, Object,
               prop("RoleID", &ArRole::RoleID),
               prop("CreateOn", &ArRole::CreateOn),
               prop("R_RoleName", &ArRole::R_RoleName),
               prop("R_Description", &ArRole::R_Description))
};

class ArOrganization : public Object {
public:
    Value O_Name;
    Value O_ParentID;
    bool O_IsShow = false;
    TOV_OBJECT(ArOrganization, Object,
               prop("O_Name", &ArOrganization::O_Name),
               prop("O_ParentID", &ArOrganization::O_ParentID),
               prop("O_IsShow", &ArOrganization::O_IsShow))
};

class ArUser : public Object {
public:
    Value U_LoginName;
    std::vector<Ref<ArRole>> Roles;
    bool U_IsDelete = false;
    std::vector<Ref<ArOrganization>> Organizations;
    Value U_Email;
    bool U_IsActivated = false;
    Value UserID;
    // May be the same object as an entry of Organizations, as sampleUser() makes it.
    Ref<ArOrganization> School;
    Date LastSeen;
    TOV_OBJECT(ArUser, Object,
               prop("U_LoginName", &ArUser::U_LoginName),
               prop("Roles", &ArUser::Roles),
               prop("U_IsDelete", &ArUser::U_IsDelete),
               prop("Organizations", &ArUser::Organizations),
               prop("U_Email", &ArUser::U_Email),
               prop("U_IsActivated", &ArUser::U_IsActivated),
               prop("UserID", &ArUser::UserID),
               prop("School", &ArUser::School),
               prop("LastSeen", &ArUser::LastSeen))
};

// Writes itself by hand, under keys of its own choosing.
class ArNote : public Object, public Coding {
public:
    std::string text;
    Ref<ArUser> author;
    bool pinned = false;
    // The sample stores -5000000000 here, which lies outside the 32-bit range, so narrowing it on
    // the way would change the dump.
    std::int64_t stamp = 0;
    double weight = 0;

    // Every key here has to be read back in initWithCoder() under the same name and with the
    // matching type. The keys are independent of the property names declared below, so renaming a
    // member leaves the archive alone, while changing a key breaks archives already written.
    void encodeWithCoder(KeyedArchiver& c) const override
    {
        c.encodeObject(Value(text), "t");
        c.encodeObject(Value(Ref<Object>(author)), "a");
        c.encodeBool(pinned, "p");
        c.encodeInt64(stamp, "s");
        c.encodeDouble(weight, "w");
    }
    // The mirror of encodeWithCoder(): it fills all five members, so a member added to one of the
    // two methods has to be added to the other.
    void initWithCoder(KeyedUnarchiver& c) override
    {
        // The text is copied into the member at once, so the note does not depend on the decoded
        // value afterwards.
        text = std::string(c.decodeObject("t").text());
        author = c.decodeObjectOf<ArUser>("a");
        pinned = c.decodeBool("p");
        stamp = c.decodeInt64("s");
        weight = c.decodeDouble("w");
    }
    TOV_OBJECT(ArNote, Object,
               prop("text", &ArNote::text),
               prop("author", &ArNote::author),
               prop("pinned", &ArNote::pinned),
               prop("stamp", &ArNote::stamp),
               prop("weight", &ArNote::weight))
};

// Leaves R_Description as constructed, so the samples also cover a property that was never
// assigned. CreateOn is a text that looks like a date, not a Date, and has to stay text.
inline Ref<ArRole> role(std::int64_t id, const char* name)
{
    auto r = make<ArRole>();
    r->RoleID = Value(id);
    r->CreateOn = Value("2015-03-01 08:00:00");
    r->R_RoleName = Value(name);
    return r;
}

inline Ref<ArOrganization> organization(const char* name, std::int64_t parent, bool shown)
{
    auto o = make<ArOrganization>();
    o->O_Name = Value(name);
    o->O_ParentID = Value(parent);
    o->O_IsShow = shown;
    return o;
}

inline Ref<ArUser> sampleUser()
{
    auto u = make<ArUser>();
    u->U_LoginName = Value("zhang.wei");
    u->Roles = {role(3, "班主任"), role(10, "家长")};
    u->U_IsDelete = false;
    u->U_IsActivated = true;
    u->Organizations = {organization("三年级二班", 12, true), organization("实验小学", 0, false)};
    u->UserID = Value(1042);
    // The list must be filled before this line. With properties taken in declared order, a dump of
    // this user alone numbers the user 0, the roles 1 and 2 and the organizations 3 and 4, so
    // School prints as "@4".
    u->School = u->Organizations[1]; // shared with the list
    // The half second is exact in a double, so the date can be compared without a tolerance.
    u->LastSeen = Date{1425196800.5};
    return u;
}

// A session-shaped dictionary: records, lists of records, booleans, a date,
// a null value and a key that is missing ("U_Ext3").
inline Value sampleRoot()
{
    // One user serves both the "user" entry and the note's author, so a round trip that loses the
    // sharing prints a second full user instead of "@n".
    Ref<ArUser> user = sampleUser();
    auto note = make<ArNote>();
    note->text = "带伞";
    note->author = user;
    note->pinned = true;
    note->stamp = -5000000000;
    note->weight = 0.25;
    // A new array around the role objects the user already holds: the roles are shared, the list
    // is not.
    Value roles = Value::array({Value(Ref<Object>(user->Roles[0])), Value(Ref<Object>(user->Roles[1]))});
    // "avatar" passes its length, 6, because the zero byte inside would end a plain C string
    // early; it dumps as <89504e470001>. "big" is the largest unsigned 64-bit number, which no
    // signed one can hold.
    return Value::dictionary({
        {"U_LoginName", Value("zhang.wei")},
        {"U_Email", Value::null()},
        {"U_IsDelete", Value(false)},
        {"U_IsActivated", Value(true)},
        {"UserID", Value(1042)},
        {"Roles", roles},
        {"user", Value(Ref<Object>(user))},
        {"note", Value(Ref<Object>(note))},
        {"when", Value(Date{1425196800.5})},
        {"avatar", Value::data(std::string_view("\x89PNG\0\x01", 6))},
        {"big", Value(std::uint64_t{18446744073709551615u})},
    });
}

inline constexpr const char* kSampleKey = "Zstc Cxh Qsjgi";

// A canonical printed form. Objects print their class and declared
// properties; an object met again prints as "@n", n its first-seen number,
// so that sharing shows.
class Dumper {
public:
    // Each number carries a prefix for its kind, so an integer 1 prints as "i1" and a double 1 as
    // "d1", and a value that changed kind on the way is noticed. Numbering goes on across calls on
    // one Dumper: dumping the same object twice gives "@0" the second time.
    std::string dump(const Value& v)
    {
        char buf[64];
        switch (v.kind()) {
        case Kind::Nil: return "nil";
        case Kind::Null: return "null";
        case Kind::Bool: return v.asBool() ? "true" : "false";
        case Kind::Int: std::snprintf(buf, sizeof buf, "i%" PRId64, v.asInt()); return buf;
        case Kind::UInt: std::snprintf(buf, sizeof buf, "u%" PRIu64, v.asUInt()); return buf;
        // Seventeen significant digits tell any two different finite doubles apart.
        case Kind::Double: std::snprintf(buf, sizeof buf, "d%.17g", v.asDouble()); return buf;
        case Kind::Date: std::snprintf(buf, sizeof buf, "date%.17g", v.asDate().secondsSince1970); return buf;
        case Kind::Text: return "\"" + std::string(v.text()) + "\"";
        case Kind::Data: {
            std::string out = "<";
            for (std::uint8_t b : v.bytes()) {
                std::snprintf(buf, sizeof buf, "%02x", b);
                out += buf;
            }
            return out + ">";
        }
        case Kind::Array: {
            std::string out = "[";
            for (const Value& item : v.items())
                out += (out.size() > 1 ? ", " : "") + dump(item);
            return out + "]";
        }
        case Kind::Dictionary: {
            std::string out = "{";
            // Entries print in the order the dictionary yields them; nothing is sorted here.
            for (std::size_t i = 0; i < v.size(); ++i)
                out += (i ? ", " : "") + std::string(v.entryAt(i).key.text()) + ": " + dump(v.entryAt(i).value);
            return out + "}";
        }
        case Kind::Object: return dumpObject(*v.object());
        }
        // Reached only by a kind that the switch does not list.
        return "?";
    }

private:
    std::string dumpObject(const Object& o)
    {
        if (auto it = seen_.find(&o); it != seen_.end())
            return "@" + std::to_string(it->second);
        std::size_t number = seen_.size();
        // The object is entered before its properties are dumped, so a cycle that leads back to it
        // ends in "@n" instead of recursing forever.
        seen_.emplace(&o, number);
        const Class* c = o.objectClass();
        std::string out = o.className() + "#" + std::to_string(number) + "(";
        // An object without a class still prints its name and number, with empty parentheses. No
        // dumped value ends in "(", so that character at the end means no property has been
        // printed yet.
        if (c)
            for (const Property* p : c->properties())
                out += (out.back() == '(' ? "" : ", ") + p->name() + ": " + dump(p->get(o));
        return out + ")";
    }

    // Keyed by address without owning the object: the graph must stay alive while the Dumper is in
    // use, or a reused address would pass for an object already seen.
    std::unordered_map<const Object*, std::size_t> seen_;
};

// Uses a fresh Dumper, so numbering starts at 0 and the results of two calls can be compared
// directly.
inline std::string dump(const Value& v)
{
    return Dumper().dump(v);
}

} // namespace tov::fd::samples
