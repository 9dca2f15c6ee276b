// List filters over dictionaries and runtime objects.
#include "core/text/NSArrayItem.h"
#include "foundation/Runtime.h"
#include "foundation/RuntimeDefinition.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// Gives the filters a runtime object whose declared properties have the same keys as the
// dictionaries made by person(). The tests run text, integer and range filters over a list and
// compare the names of what remains, so both the choice and the order of the results are checked.
class MemberRecord : public fd::Object {
public:
    fd::Value UserID;
    std::string name;
    TOV_OBJECT(MemberRecord, fd::Object, prop("UserID", &MemberRecord::UserID), prop("name", &MemberRecord::name))
};

TOV_DEFINE_OBJECT(MemberRecord);

Value person(const char* name, Value id)
{
    return Value::dictionary({{"name", Value(name)}, {"UserID", std::move(id)}});
}

std::vector<std::string> names(const std::vector<Value>& list)
{
    std::vector<std::string> out;
    for (const Value& v : list)
        out.emplace_back(NSArrayItem::valueForKey(v, "name").text());
    return out;
}

// The ids are mixed on purpose: integers, a double, a number written as text and a null, so each
// filter shows which kinds it accepts.
const std::vector<Value> kPeople = {
    person("Anna", Value(1)),   person("Hans", Value(2)),     person("Bob", Value(3.0)),
    person("Ánnika", Value(4)), person("JOHANN", Value("2")), person("Zoë", Value::null()),
};

TEST(NSArrayItem, ContainsIgnoringCaseAndDiacritics)
{
    struct Case {
        const char* value;
        std::vector<std::string> expected;
    };
    // A question mark stands for one character and a star for a run of them, and the match may
    // start anywhere. "a?n" finds "ann" in Anna and JOHANN, but Hans has only "ans". An empty
    // value matches every name.
    const Case cases[] = {
        {"an", {"Anna", "Hans", "Ánnika", "JOHANN"}},
        {"ÁN", {"Anna", "Hans", "Ánnika", "JOHANN"}},
        {"zoe", {"Zoë"}},
        {"a?n", {"Anna", "Ánnika", "JOHANN"}},
        {"h?n", {"Hans", "JOHANN"}},
        {"b*b", {"Bob"}},
        {"", {"Anna", "Hans", "Bob", "Ánnika", "JOHANN", "Zoë"}},
        {"xyz", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(NSArrayItem::getArray(kPeople, "name", c.value)), c.expected) << c.value;
    EXPECT_TRUE(NSArrayItem::getArray(kPeople, "UserID", "1").empty()) << "numbers are not texts";
}

TEST(NSArrayItem, EqualsInteger)
{
    // JOHANN has the text "2" as id, which does not equal the integer 2.
    EXPECT_EQ(names(NSArrayItem::getArrayWithInt(kPeople, "UserID", 2)), std::vector<std::string>{"Hans"});
    // Bob's id is the double 3.0, and it equals 3.
    EXPECT_EQ(names(NSArrayItem::getArrayWithInt(kPeople, "UserID", 3)), std::vector<std::string>{"Bob"});
    // A missing key does not count as 0.
    EXPECT_TRUE(NSArrayItem::getArrayWithInt(kPeople, "missing", 0).empty());
}

TEST(NSArrayItem, WithinRange)
{
    // Both ends belong to the range, so ids 2 and 4 are in.
    EXPECT_EQ(names(NSArrayItem::getArrayWithRange(kPeople, "UserID", 2, 4)),
              (std::vector<std::string>{"Hans", "Bob", "Ánnika"}));
    EXPECT_TRUE(NSArrayItem::getArrayWithRange(kPeople, "UserID", 5, 9).empty());
}

TEST(NSArrayItem, ReadsDeclaredPropertiesOfObjects)
{
    auto a = fd::make<MemberRecord>();
    a->UserID = Value(7);
    a->name = "Anna";
    auto b = fd::make<MemberRecord>();
    b->UserID = Value(8);
    b->name = "Bert";
    // The last entry is a bare text without these properties; the filters pass over it.
    const std::vector<Value> list = {Value(fd::Ref<fd::Object>(a)), Value(fd::Ref<fd::Object>(b)), Value("loose")};
    auto byId = NSArrayItem::getArrayWithInt(list, "UserID", 8);
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0].object(), b);
    auto byName = NSArrayItem::getArray(list, "name", "ANN");
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].object(), a);
}

} // namespace
