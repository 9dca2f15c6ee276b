// Describing model classes as tables and converting property values to
// column texts and back.
#include "storage/OrmModel.h"
#include "storage/OrmUtils.h"

#include "support/LogCapture.h"
#include "TestModels.h"
#include "support/TestHome.h"

#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/RuntimeDefinition.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LogCapture;

namespace tov::testing {

// Checks how OrmModel turns a reflected class into a list of columns, and how it carries property
// values to column texts with modelGetValue and back with modelSetValue. The small model classes
// supply the cases: one property of each kind, a redeclared name, no key of its own, and columns
// renamed by rules. Descriptions and rules belong to the class, so the changes made to OrmMapped
// and OrmSampleChild outlast the test that makes them. Row id, table name and the inserting flag
// belong to single objects instead.
class OrmSample : public fd::Object {
public:
    std::string name;
    int count = 0;
    float ratio = 0;
    bool flag = false;
    fd::Date when;
    std::vector<std::uint8_t> blob;
    fd::Value anything;
    std::vector<fd::Value> list;
    fd::Ref<BaseData> nested;
    // Shares its name with the default key. The class description still ends with one integer
    // "rowid" column, while valueForKey with "rowid" reads this text member.
    std::string rowid;
    // Registered without a setter, so it can be read by key but gets no column.
    int computed() const { return count * 2; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

private:
    std::string title_;

public:
    TOV_OBJECT(OrmSample, fd::Object, prop("name", &OrmSample::name), prop("count", &OrmSample::count),
               prop("ratio", &OrmSample::ratio), prop("flag", &OrmSample::flag), prop("when", &OrmSample::when),
               prop("blob", &OrmSample::blob), prop("anything", &OrmSample::anything), prop("list", &OrmSample::list),
               prop("nested", &OrmSample::nested), prop("rowid", &OrmSample::rowid),
               prop("computed", &OrmSample::computed), prop("title", &OrmSample::title, &OrmSample::setTitle))
};

TOV_DEFINE_OBJECT(OrmSample);

class OrmSampleChild : public OrmSample {
public:
    // Hides the base member of the same name, so an object holds two strings but its description
    // must show a single "name" column.
    std::string name;
    std::string extra;
    TOV_OBJECT(OrmSampleChild, OrmSample, prop("name", &OrmSampleChild::name), prop("extra", &OrmSampleChild::extra))
};

TOV_DEFINE_OBJECT(OrmSampleChild);

// Declares no "rowid" and gets no rules here, so its key falls back to the row id kept for each
// object.
class OrmPlain : public fd::Object {
public:
    std::string name;
    TOV_OBJECT(OrmPlain, fd::Object, prop("name", &OrmPlain::name))
};

TOV_DEFINE_OBJECT(OrmPlain);

// In the mapping test a rule decides the columns; "c" is left out of that rule and so gets no
// column.
class OrmMapped : public fd::Object {
public:
    std::string a;
    int b = 0;
    std::string c;
    TOV_OBJECT(OrmMapped, fd::Object, prop("a", &OrmMapped::a), prop("b", &OrmMapped::b), prop("c", &OrmMapped::c))
};

TOV_DEFINE_OBJECT(OrmMapped);

} // namespace tov::testing

using tov::testing::BaseData;
using tov::testing::ChatMessage;
using tov::testing::OrmMapped;
using tov::testing::OrmPlain;
using tov::testing::OrmSample;
using tov::testing::OrmSampleChild;

namespace {

// Reduces a column to three texts, so a whole description can be compared with a literal list in
// one check, order included.
struct ColumnShape {
    std::string column;
    std::string sqlType;
    std::string propertyType;
};

std::vector<ColumnShape> shapeOf(const OrmModelInfos& infos)
{
    std::vector<ColumnShape> shape;
    for (std::size_t i = 0; i < infos.count(); ++i) {
        const OrmProperty* p = infos.objectWithIndex(i);
        shape.push_back({p->sqlColumnName(), p->sqlColumnType(), p->propertyType()});
    }
    return shape;
}

bool operator==(const ColumnShape& a, const ColumnShape& b)
{
    return a.column == b.column && a.sqlType == b.sqlType && a.propertyType == b.propertyType;
}

// Lets a failed comparison print readable columns, for example count:integer:int, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const ColumnShape& c)
{
    return os << c.column << ":" << c.sqlType << ":" << c.propertyType;
}

// Looks up by column name, which a mapping can make different from the property name. The
// reference points into the class's current description, so fetch it again after a rule change,
// which puts a new description in place.
const OrmProperty& column(const fd::Class& cls, std::string_view name)
{
    const OrmProperty* p = OrmModel::getModelInfos(cls)->objectWithSqlColumnName(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

} // namespace

TEST(OrmModel, ColumnTypesFollowTheTypeNames)
{
    // Four whole-number types share "integer" and three fractional ones share "double". Object and
    // struct names, including the dynamic "id", become "text".
    const std::pair<const char*, const char*> cases[] = {
        {"int", "integer"},     {"char", "integer"},  {"short", "integer"}, {"long", "integer"},
        {"float", "double"},    {"double", "double"}, {"decimal", "double"}, {"NSString", "text"},
        {"NSDate", "text"},     {"CGRect", "text"},   {"id", "text"},        {"NSArray", "text"},
    };
    for (const auto& [type, sqlType] : cases)
        EXPECT_EQ(sqlColumnTypeOf(type), sqlType) << type;
}

TEST(OrmModel, AClassDescribesItsWritablePropertiesAndTheRowIdKey)
{
    auto infos = OrmModel::getModelInfos(OrmSample::staticClass());
    // Ten writable properties in declaration order, then the key. The reported type can differ
    // from the C++ one: the float member is listed as "double" and the bool as "char".
    const std::vector<ColumnShape> expected = {
        {"name", "text", "NSString"},  {"count", "integer", "int"},   {"ratio", "double", "double"},
        {"flag", "integer", "char"},   {"when", "text", "NSDate"},    {"blob", "text", "NSData"},
        {"anything", "text", "id"},    {"list", "text", "NSArray"},   {"nested", "text", "BaseData"},
        {"title", "text", "NSString"}, {"rowid", "integer", "int"},
    };
    EXPECT_EQ(shapeOf(*infos), expected);
    // With no key rule set for this class, the row id is the only key.
    EXPECT_EQ(infos->primaryKeys(), std::vector<std::string>{"rowid"});
    EXPECT_EQ(infos->objectWithPropertyName("computed"), nullptr);
    EXPECT_EQ(OrmModel::getTableName(OrmSample::staticClass()), "OrmSample");
    // The same description object is answered every time.
    EXPECT_EQ(OrmModel::getModelInfos(OrmSample::staticClass()), infos);
}

TEST(OrmModel, SubclassesShareRedeclaredPropertiesAndInheritRules)
{
    auto infos = OrmModel::getModelInfos(OrmSampleChild::staticClass());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < infos->count(); ++i)
        names.push_back(infos->objectWithIndex(i)->sqlColumnName());
    EXPECT_EQ(std::count(names.begin(), names.end(), "name"), 1);
    // The subclass's own properties come before the inherited ones, so its redeclared "name" leads
    // the list.
    EXPECT_EQ(names.front(), "name");
    EXPECT_NE(std::find(names.begin(), names.end(), "extra"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "count"), names.end());

    tov::testing::registerTestModelRules();
    // A record on the record base inherits its key; the counter row names its own.
    EXPECT_EQ(OrmModel::getPrimaryKey(ChatMessage::staticClass()), "talkId");
    EXPECT_EQ(OrmModel::getPrimaryKey(tov::testing::NewIdData::staticClass()), "tableName");
    EXPECT_EQ(OrmModel::getPrimaryKey(BaseData::staticClass()), "objectId");
    auto counter = OrmModel::getModelInfos(tov::testing::NewIdData::staticClass());
    EXPECT_EQ(shapeOf(*counter), (std::vector<ColumnShape>{{"tableName", "text", "NSString"},
                                                          {"tableId", "integer", "int"},
                                                          {"local", "integer", "char"},
                                                          {"objectId", "text", "NSString"}}));
    auto message = OrmModel::getModelInfos(ChatMessage::staticClass());
    // Gives the key's property rather than its name. The ASSERT stops the test on null, because
    // the next lines dereference it.
    const OrmProperty* key = OrmModel::singlePrimaryKeyProperty(*message);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->sqlColumnName(), "talkId");
    EXPECT_EQ(key->sqlColumnType(), "integer");
}

TEST(OrmModel, MappingsBindColumnsToOtherPropertiesOrComputeThem)
{
    // Must exist before the rules are set and the description is built, or the logged mapping
    // error would be missed.
    LogCapture log;
    OrmClassRules rules;
    // Each key is a column and each value names the property behind it, or is a marker: OrmInherit
    // takes the property with the column's own name, OrmUserCalculate makes a column with no
    // property.
    rules.tableMapping = fd::Value::dictionary(
        {{"colA", fd::Value("a")}, {"b", fd::Value("OrmInherit")}, {"calc", fd::Value("OrmUserCalculate")},
         {"empty", fd::Value("")}, {"missing", fd::Value("nothere")}});
    // Keys are listed by column name, so the first is "colA" and not the property "a".
    rules.primaryKeyUnionArray = std::vector<std::string>{"colA", "b"};
    OrmModel::setClassRules(OrmMapped::staticClass(), std::move(rules));
    auto infos = OrmModel::getModelInfos(OrmMapped::staticClass());
    EXPECT_TRUE(log.has("#ERROR sql column name empty mapping value is empty,automatically converted OrmInherit"));
    // Five entries leave three columns: "colA", "b" and "calc". "empty" is turned into OrmInherit
    // but no property has that name, and "missing" points to a property that does not exist, so
    // both drop out.
    EXPECT_EQ(infos->count(), 3u);
    EXPECT_EQ(column(OrmMapped::staticClass(), "colA").type(), kOrmBinding);
    EXPECT_EQ(column(OrmMapped::staticClass(), "colA").propertyName(), "a");
    EXPECT_EQ(column(OrmMapped::staticClass(), "b").sqlColumnType(), "integer");
    EXPECT_TRUE(column(OrmMapped::staticClass(), "calc").isUserCalculate());
    EXPECT_EQ(infos->primaryKeys(), (std::vector<std::string>{"colA", "b"}));
    // With two keys there is no single key property, and the answer is null instead of the first
    // of them.
    EXPECT_EQ(OrmModel::singlePrimaryKeyProperty(*infos), nullptr);
}

TEST(OrmModel, ValuesBecomeColumnTextsAndBack)
{
    tov::testing::TestHome home;
    auto sample = fd::make<OrmSample>();
    sample->name = "Ann";
    sample->count = 42;
    // 1.5 is exact in binary, so the float prints as "1.5" with no rounding digits behind it.
    sample->ratio = 1.5f;
    sample->flag = true;
    // A whole number of seconds, because the column text carries no fraction and the date must
    // come back equal.
    sample->when = fd::Date::fromSeconds(1425213296);
    const fd::Class& cls = OrmSample::staticClass();

    // A nil text stands for a column without a value, as with the unset dynamic property.
    struct Case {
        const char* column;
        fd::Value text;
    };
    const Case cases[] = {
        {"name", fd::Value("Ann")},
        {"count", fd::Value("42")},
        {"ratio", fd::Value("1.5")},
        {"flag", fd::Value("1")},
        {"when", fd::Value(fd::formatDate(sample->when, "yyyy-MM-dd HH:mm:ss"))},
        {"anything", fd::Value()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrmModel::modelGetValue(*sample, column(cls, c.column)), c.text) << c.column;

    // Starts from default values, so whatever matches at the end can only have come through the
    // column texts.
    auto back = fd::make<OrmSample>();
    for (const Case& c : cases)
        if (c.text.isText())
            OrmModel::modelSetValue(*back, column(cls, c.column), std::string(c.text.text()));
    EXPECT_EQ(back->name, "Ann");
    EXPECT_EQ(back->count, 42);
    EXPECT_FLOAT_EQ(back->ratio, 1.5f);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->when, sample->when);
}

TEST(OrmModel, EmptyTextSetsNilAndScalarsKeepTheirValue)
{
    auto sample = fd::make<OrmSample>();
    // Both members start with non-default values, so clearing a property and leaving it alone give
    // different results.
    sample->name = "kept?";
    sample->count = 5;
    const fd::Class& cls = OrmSample::staticClass();
    LogCapture log;
    OrmModel::modelSetValue(*sample, column(cls, "name"), std::string());
    // A missing value cannot be put in an int, so the 5 stays and a log line reports the attempt.
    // Unparsable text is treated differently and does overwrite the number.
    OrmModel::modelSetValue(*sample, column(cls, "count"), std::nullopt);
    EXPECT_EQ(sample->name, "");
    EXPECT_EQ(sample->count, 5);
    EXPECT_TRUE(log.has("nil 这种设置到了 int 等基础类型中"));
    // Text that does not parse gives 0 for a number and nil for a date.
    OrmModel::modelSetValue(*sample, column(cls, "count"), std::string("abc"));
    EXPECT_EQ(sample->count, 0);
    // A date column that is NULL, blank or unreadable clears the property
    // instead of leaving the object's earlier date in place.
    const std::optional<std::string> unreadable[] = {std::nullopt, std::string(), std::string("  \n"),
                                                     std::string("yesterday")};
    for (const auto& text : unreadable) {
        SCOPED_TRACE(text.value_or("NULL"));
        // Set again on each pass; otherwise the date cleared by the first text would hide a later
        // one that failed to clear it.
        sample->when = fd::Date::fromSeconds(7);
        OrmModel::modelSetValue(*sample, column(cls, "when"), text);
        EXPECT_EQ(sample->when, fd::Date());
    }
}

TEST(OrmModel, KeyValueAccessForgivesUnknownKeys)
{
    auto sample = fd::make<OrmSample>();
    LogCapture log;
    EXPECT_TRUE(OrmModel::valueForKey(*sample, "nope").isNil());
    EXPECT_TRUE(log.has("你有get方法没实现"));
    // Neither an unknown key nor a read-only property may throw or stop the test; the write is
    // dropped and logged.
    OrmModel::setValueForKey(*sample, "nope", fd::Value(1));
    OrmModel::setValueForKey(*sample, "computed", fd::Value(1));
    EXPECT_TRUE(log.has("你有set方法没实现"));
    // Text is converted to the property's own type, so "17" arrives as the int 17.
    OrmModel::setValueForKey(*sample, "count", fd::Value("17"));
    EXPECT_EQ(sample->count, 17);
    // Reads through the getter: 17 * 2 = 34, held as a 64-bit integer.
    EXPECT_EQ(OrmModel::valueForKey(*sample, "computed"), fd::Value(std::int64_t{34}));
}

TEST(OrmModel, NestedCollectionsTravelAsJsonEnvelopes)
{
    auto sample = fd::make<OrmSample>();
    const fd::Class& cls = OrmSample::staticClass();
    sample->list = {fd::Value("a"), fd::Value(2)};
    fd::Value text = OrmModel::modelGetValue(*sample, column(cls, "list"));
    // The envelope records the kind in DB_Type and the content in DB_Value, so reading can tell a
    // stored collection from ordinary text.
    EXPECT_EQ(text, fd::Value(R"({"DB_Type":"DB_Type_JSON","DB_Value":["a",2]})"));
    auto back = fd::make<OrmSample>();
    OrmModel::modelSetValue(*back, column(cls, "list"), std::string(text.text()));
    EXPECT_EQ(back->list, sample->list);

    // A member JSON cannot hold makes the combined form; dictionaries inside convert by their own rule.
    fd::Value mixed = fd::Value::array(
        {fd::Value("a"), fd::Value(fd::Date::fromSeconds(0)),
         fd::Value::dictionary({{"d", fd::Value::data(std::string_view("x"))}, {"n", fd::Value(1)}})});
    // The date at index 1 and the bytes inside the dictionary have no JSON form, so the array and
    // the dictionary each get an envelope of their own.
    fd::Value json = OrmModel::db_jsonObjectFromArray(mixed);
    EXPECT_EQ(json["DB_Type"], fd::Value("DB_Type_Combo"));
    // The date is stored as its description text, so its type is not recorded in the array.
    EXPECT_EQ(json["DB_Value"][std::size_t{1}], fd::Value(fd::Value(fd::Date::fromSeconds(0)).description()));
    EXPECT_EQ(json["DB_Value"][std::size_t{2}]["DB_Type"], fd::Value("DB_Type_Combo"));
    EXPECT_EQ(json["DB_Value"][std::size_t{2}]["DB_Value"]["n"], fd::Value(1));
    // Goes through text and back. Envelopes are unwrapped at every level, so "n" is found directly
    // in the dictionary at index 2, with no DB_Value step between.
    fd::Value restored = OrmModel::db_modelWithJsonValue(fd::Value(*OrmModel::db_jsonStringFromObject(json)));
    EXPECT_EQ(restored[std::size_t{0}], fd::Value("a"));
    EXPECT_EQ(restored[std::size_t{2}]["n"], fd::Value(1));

    // A dynamic property holding a dictionary comes back as the dictionary.
    sample->anything = fd::Value::dictionary({{"k", fd::Value("v")}});
    fd::Value anything = OrmModel::modelGetValue(*sample, column(cls, "anything"));
    OrmModel::modelSetValue(*back, column(cls, "anything"), std::string(anything.text()));
    EXPECT_EQ(back->anything, sample->anything);
    // Text that is not an envelope is taken as it stands and replaces the dictionary set just
    // before.
    OrmModel::modelSetValue(*back, column(cls, "anything"), std::string("plain"));
    EXPECT_EQ(back->anything, fd::Value("plain"));

    // JSON whose top level is not an object, and garbage, read as nil.
    EXPECT_TRUE(OrmModel::db_modelWithJsonValue(fd::Value("[1,2]")).isNil());
    EXPECT_TRUE(OrmModel::db_modelWithJsonValue(fd::Value("{not json")).isNil());
    // An empty array gives nil, not an empty collection.
    EXPECT_TRUE(OrmModel::db_objectWithArray(fd::Value::array({})).isNil());
}

TEST(OrmModel, NestedModelsWithoutAMapperAreNotStored)
{
    auto sample = fd::make<OrmSample>();
    sample->nested = fd::make<BaseData>();
    const fd::Class& cls = OrmSample::staticClass();
    EXPECT_TRUE(OrmModel::modelGetValue(*sample, column(cls, "nested")).isNil());
    auto back = fd::make<OrmSample>();
    // Filled beforehand to show that a model envelope that cannot be resolved clears the property
    // instead of keeping the earlier object.
    back->nested = fd::make<BaseData>();
    OrmModel::modelSetValue(*back, column(cls, "nested"),
                            std::string(R"({"DB_Type":"DB_Type_Model","DB_Class":"BaseData","DB_TableName":"BaseData",)"
                                        R"("DB_RowId":1})"));
    EXPECT_EQ(back->nested, nullptr);
}

TEST(OrmModel, DataPropertiesAreFilesNamedInTheColumn)
{
    // Set up before the first conversion, because converting a data property writes a file below
    // the home folder.
    tov::testing::TestHome home;
    auto sample = fd::make<OrmSample>();
    sample->blob = {1, 2, 3};
    const fd::Class& cls = OrmSample::staticClass();
    // Each call writes the bytes under a new name starting with "data", so two reads of an
    // unchanged property give different column texts. Don't convert a data property just to look
    // at it.
    fd::Value first = OrmModel::modelGetValue(*sample, column(cls, "blob"));
    fd::Value second = OrmModel::modelGetValue(*sample, column(cls, "blob"));
    ASSERT_TRUE(first.isText());
    EXPECT_TRUE(first.text().starts_with("data"));
    EXPECT_NE(first, second);
    std::filesystem::path file = home.path() / "Documents" / "dbdata" / "OrmSample" / std::string(first.text());
    EXPECT_EQ(OrmModel::getDBDataPathWithName(cls, first.text()), file);
    EXPECT_EQ(fd::readFile(file).value(), std::string("\x01\x02\x03"));

    auto back = fd::make<OrmSample>();
    OrmModel::modelSetValue(*back, column(cls, "blob"), std::string(first.text()));
    EXPECT_EQ(back->blob, sample->blob);
    std::filesystem::remove(file);
    // A non-empty start shows that a file that has gone leaves the property empty and not with its
    // old bytes.
    back->blob = {9};
    OrmModel::modelSetValue(*back, column(cls, "blob"), std::string(first.text()));
    EXPECT_TRUE(back->blob.empty());
}

TEST(OrmModel, SinglePrimaryKeyEmptiness)
{
    tov::testing::registerTestModelRules();
    auto counterInfos = OrmModel::getModelInfos(tov::testing::NewIdData::staticClass());
    auto counter = fd::make<tov::testing::NewIdData>();
    // A text key is empty only when nil; a declared text member is never nil.
    EXPECT_FALSE(OrmModel::singlePrimaryKeyValueIsEmpty(*counter, *counterInfos));

    // The default key is the object's row id: empty while it is 0.
    auto plainInfos = OrmModel::getModelInfos(OrmPlain::staticClass());
    auto plain = fd::make<OrmPlain>();
    EXPECT_EQ(OrmModel::singlePrimaryKeyValue(*plain, *plainInfos), fd::Value("0"));
    EXPECT_TRUE(OrmModel::singlePrimaryKeyValueIsEmpty(*plain, *plainInfos));
    OrmModel::setRowid(*plain, 3);
    EXPECT_EQ(OrmModel::singlePrimaryKeyValue(*plain, *plainInfos), fd::Value("3"));
    EXPECT_FALSE(OrmModel::singlePrimaryKeyValueIsEmpty(*plain, *plainInfos));
    // OrmPlain has no such property, so the key reaches the row id kept for the object.
    OrmModel::setValueForKey(*plain, "rowid", fd::Value(8));
    EXPECT_EQ(OrmModel::rowid(*plain), 8);

    // A class declaring its own "rowid" answers that property instead.
    auto sample = fd::make<OrmSample>();
    sample->rowid = "x";
    EXPECT_EQ(OrmModel::valueForKey(*sample, "rowid"), fd::Value("x"));
}

TEST(OrmModel, PerObjectValuesBelongToTheirObject)
{
    auto a = fd::make<OrmSample>();
    auto b = fd::make<OrmSample>();
    EXPECT_EQ(OrmModel::rowid(*a), 0);
    // Reading the row id just before must not create a record for the object; only a setter does.
    EXPECT_FALSE(OrmModel::keepsValues(*a));
    OrmModel::setRowid(*a, 9);
    EXPECT_EQ(OrmModel::rowid(*a), 9);
    EXPECT_TRUE(OrmModel::keepsValues(*a));
    EXPECT_EQ(OrmModel::rowid(*b), 0);
    EXPECT_FALSE(OrmModel::keepsValues(*b));
    EXPECT_EQ(OrmModel::db_tableName(*b), "OrmSample");
    OrmModel::setDb_tableName(*b, "Other");
    EXPECT_EQ(OrmModel::db_tableName(*b), "Other");
    OrmModel::setDb_tableName(*b, "OrmSample");
    EXPECT_EQ(OrmModel::db_tableName(*b), "OrmSample") << "back in its own table";
    OrmModel::setDb_tableName(*b, "Other");
    // An empty name removes the override, so the class's own table name is answered again.
    OrmModel::setDb_tableName(*b, "");
    EXPECT_EQ(OrmModel::db_tableName(*b), "OrmSample");
    OrmModel::setDb_inserting(*a, true);
    EXPECT_TRUE(OrmModel::db_inserting(*a));
    EXPECT_FALSE(OrmModel::db_inserting(*b));
    // A new object never sees the values of one that has gone.
    a.reset();
    auto c = fd::make<OrmSample>();
    EXPECT_EQ(OrmModel::rowid(*c), 0);
}

TEST(OrmModel, ReadableDump)
{
    auto sample = fd::make<OrmSampleChild>();
    sample->name = "child";
    OrmModel::setRowid(*sample, 4);
    std::string dump = OrmModel::getAllPropertysString(*sample);
    // The header names the class, then the row id, then the subclass's own properties; an empty
    // text leaves two spaces before the line end.
    EXPECT_TRUE(dump.starts_with("\n <OrmSampleChild> :\nrowid : 4\n name : child \n extra :  \n")) << dump;
    EXPECT_NE(dump.find(" count : 0 \n"), std::string::npos);
}

TEST(OrmModel, AdjustmentsReplaceTheCachedDescription)
{
    const fd::Class& cls = OrmSampleChild::staticClass();
    // Held through the changes, so the old description can be compared with the one that replaces
    // it.
    auto before = OrmModel::getModelInfos(cls);
    OrmModel::setUserCalculateForCN(cls, "extra");
    OrmModel::setUserCalculateForCN(cls, "added");
    // The column name comes first and the property second: "renamed" now reads and writes "count".
    OrmModel::setTableColumnName(cls, "renamed", "count");
    OrmModel::removePropertyWithColumnName(cls, "ratio");
    OrmModel::setUserCalculateForCN(cls, "  ");
    auto after = OrmModel::getModelInfos(cls);
    EXPECT_NE(before, after);
    // Changes build a new description and leave the old one untouched, so code still holding it
    // sees the same columns throughout.
    EXPECT_FALSE(before->objectWithSqlColumnName("extra")->isUserCalculate());
    EXPECT_TRUE(after->objectWithSqlColumnName("extra")->isUserCalculate());
    EXPECT_TRUE(after->objectWithSqlColumnName("added")->isUserCalculate());
    EXPECT_EQ(after->objectWithSqlColumnName("renamed")->propertyName(), "count");
    EXPECT_EQ(after->objectWithSqlColumnName("renamed")->type(), kOrmBinding);
    EXPECT_EQ(after->objectWithSqlColumnName("ratio"), nullptr);
    EXPECT_NE(before->objectWithSqlColumnName("ratio"), nullptr);
}

TEST(OrmModel, DatabaseDatesUseTheDeviceZone)
{
    const fd::Date date = fd::Date::fromSeconds(1425213296.75);
    std::string text = OrmUtils::stringWithDate(date);
    EXPECT_EQ(text, fd::formatDate(date, "yyyy-MM-dd HH:mm:ss"));
    // The text stops at whole seconds, so 1425213296.75 comes back as 1425213296.
    EXPECT_EQ(OrmUtils::dateWithString(text), fd::Date::fromSeconds(1425213296));
    EXPECT_TRUE(OrmUtils::checkStringIsEmpty(fd::Value(" \n")));
    // A value that is not text counts as empty, even the number 3.
    EXPECT_TRUE(OrmUtils::checkStringIsEmpty(fd::Value(3)));
    EXPECT_FALSE(OrmUtils::checkStringIsEmpty(fd::Value(" x ")));
    EXPECT_EQ(OrmUtils::getTrimStringWithString(" x \n"), "x");
}
