// The reflective model base: filling from dictionaries, dumping, archiving,
// equality, the property lookups and the result record's conversions.
#include "core/records/ReflectiveModel.h"
#include "core/records/NewIdData.h"
#include "core/records/ReflectiveModelRuntimeHelper.h"
#include "core/records/ResultEx.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"
#include "storage/VORDBHelper.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

class Photo : public BaseData {
public:
    std::string url;
    int width = 0;
    // These names, and not the C++ members, are the keys in dictionaries; their order here is the
    // order in which the property list gives them.
    TOV_OBJECT(Photo, BaseData, prop("url", &Photo::url), prop("width", &Photo::width))
};

TOV_DEFINE_OBJECT(Photo);

// Has a property of each kind the model base treats differently: text, numbers, a flag, free
// values, a model, a list of models and a computed one.
class Album : public BaseData {
public:
    std::string title;
    int count = 0;
    bool shared = false;
    double rating = 0;
    fd::Value extra;
    fd::Value tags;
    fd::Ref<Photo> cover;
    std::vector<fd::Ref<Photo>> photos;

    // Registered with a getter and no setter, which makes the property read-only: it is dumped but
    // cannot be filled.
    std::string kind() const { return "album"; }

    TOV_OBJECT(Album, BaseData, prop("title", &Album::title), prop("count", &Album::count),
               prop("shared", &Album::shared), prop("rating", &Album::rating), prop("extra", &Album::extra),
               prop("tags", &Album::tags), prop("cover", &Album::cover), prop("photos", &Album::photos),
               prop("kind", &Album::kind))
};

TOV_DEFINE_OBJECT(Album);

// Redeclares its superclass's "title".
class SchoolAlbum : public Album {
public:
    std::string school;
    // Kept apart from Album's title, so a test can tell which of the two "title" declarations was
    // set.
    std::string ownTitle;
    std::string titleText() const { return ownTitle; }
    void setTitleText(std::string text)
    {
        // Counts the calls, which shows whether filling or unarchiving goes through this setter
        // more than once.
        ++titleSets;
        ownTitle = std::move(text);
    }
    int titleSets = 0;

    TOV_OBJECT(SchoolAlbum, Album, prop("school", &SchoolAlbum::school),
               prop("title", &SchoolAlbum::titleText, &SchoolAlbum::setTitleText))
};

TOV_DEFINE_OBJECT(SchoolAlbum);

// The photo gets no id, so dumps of it hold no "idProperty" entry.
fd::Ref<Photo> photo(std::string url, int width)
{
    auto p = fd::make<Photo>();
    p->url = std::move(url);
    p->width = width;
    return p;
}

TEST(ReflectiveModel, PropertyListsRunFromTheClassUpToTheModelBase)
{
    // The base does have an "objectId" property, which findProperty() finds further down, but the
    // list leaves it out; the id travels under a key of its own.
    EXPECT_TRUE(ReflectiveModelRuntimeHelper::propertyNames(ReflectiveModel::staticClass()).empty());
    EXPECT_EQ(ReflectiveModelRuntimeHelper::propertyNames(BaseData::staticClass()), std::vector<std::string>{"local"});
    // The class's own properties come first, then those of its superclass.
    EXPECT_EQ(ReflectiveModelRuntimeHelper::propertyNames(NewIdData::staticClass()),
              (std::vector<std::string>{"tableName", "tableId", "local"}));
    // "title" appears twice, first for SchoolAlbum and then for Album: a redeclared name is not
    // merged, and filling and archiving have to cope with both.
    EXPECT_EQ(ReflectiveModelRuntimeHelper::propertyNames(SchoolAlbum::staticClass()),
              (std::vector<std::string>{"school", "title", "title", "count", "shared", "rating", "extra", "tags",
                                        "cover", "photos", "kind", "local"}));
    // A second ask answers the cached list.
    EXPECT_EQ(ReflectiveModelRuntimeHelper::properties(Album::staticClass()).data(),
              ReflectiveModelRuntimeHelper::properties(Album::staticClass()).data());
}

TEST(ReflectiveModel, LookupsOfReadOnlyFlagsAndPropertyClasses)
{
    // For a list the class is that of its elements, so "photos" answers Photo just as "cover"
    // does. Scalars have no class, and an unknown name answers null and not read-only instead of
    // failing.
    const std::tuple<const char*, bool, const fd::Class*> cases[] = {
        {"kind", true, nullptr},
        {"title", false, nullptr},
        {"local", false, nullptr},
        {"cover", false, &Photo::staticClass()},
        {"photos", false, &Photo::staticClass()},
        {"nothing", false, nullptr},
    };
    for (const auto& [name, readOnly, cls] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReflectiveModelRuntimeHelper::isPropertyReadOnly(SchoolAlbum::staticClass(), name), readOnly);
        EXPECT_EQ(ReflectiveModelRuntimeHelper::propertyClassForPropertyName(name, SchoolAlbum::staticClass()), cls);
        // The same question again, since a repeated lookup must agree with the first, for the null
        // answers too.
        EXPECT_EQ(ReflectiveModelRuntimeHelper::propertyClassForPropertyName(name, SchoolAlbum::staticClass()), cls);
    }
}

TEST(ReflectiveModel, ObjectIdFromTheIdProperty)
{
    // The id is kept as text whatever came in, so the number 42 reads back as "42". Null and nil
    // leave the record without an id.
    const std::pair<Value, std::optional<std::string>> cases[] = {
        {Value(42), "42"},
        {Value("a-1"), "a-1"},
        {Value(2.5), "2.5"},
        {Value::null(), std::nullopt},
        {Value(), std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id.description());
        fd::DictionaryBuilder b;
        b.set("idProperty", id);
        auto album = ReflectiveModel::objectFromDictionary<Album>(b.build());
        ASSERT_TRUE(album);
        // The dictionary calls it "idProperty", while the record gives it out as objectId().
        EXPECT_EQ(album->objectId(), expected);
    }
}

// The bound leaves room for one pointer besides the two bases, so the id's text has to live
// outside the record; a std::optional<std::string> member would not fit.
TEST(ReflectiveModel, ARecordWithoutAnIdPaysAPointerForIt)
{
    // Records are held by the thousand (a conversation's messages) and few have an id.
    EXPECT_LE(sizeof(ReflectiveModel), sizeof(fd::Object) + sizeof(fd::Coding) + sizeof(void*));
    auto album = fd::make<Album>();
    album->setObjectId("a-1");
    EXPECT_EQ(album->objectId(), "a-1");
    // Clears the id altogether, which is not the same as setting an empty text.
    album->setObjectId(std::nullopt);
    EXPECT_FALSE(album->objectId());
}

TEST(ReflectiveModel, FillingTakesDeclaredWritableNamesOnly)
{
    auto album = fd::make<Album>();
    // Set beforehand, so that a null in the dictionary overwriting it would show.
    album->title = "kept";
    // "kind" is declared but has no setter, and "unknown" is not declared at all. Both are
    // skipped, and the remaining entries are still taken.
    album->initWithDictionary(Value::dictionary({
        {"title", Value::null()},
        {"count", Value(7)},
        {"shared", Value(true)},
        {"rating", Value(4.5)},
        {"extra", Value::dictionary({{"a", Value(1)}})},
        {"tags", Value::array({Value("x"), Value("y")})},
        {"kind", Value("not assignable")},
        {"unknown", Value("ignored")},
        {"cover", Value(fd::Ref<fd::Object>(photo("u", 3)))},
        {"local", Value(1)},
    }));
    EXPECT_EQ(album->title, "kept") << "null leaves a property alone";
    EXPECT_EQ(album->count, 7);
    EXPECT_TRUE(album->shared);
    EXPECT_EQ(album->rating, 4.5);
    EXPECT_EQ(album->extra, Value::dictionary({{"a", Value(1)}}));
    EXPECT_EQ(album->tags, Value::array({Value("x"), Value("y")}));
    EXPECT_EQ(album->kind(), "album");
    ASSERT_TRUE(album->cover);
    EXPECT_EQ(album->cover->url, "u");
    // The dictionary gave the number 1, which a flag takes as true.
    EXPECT_TRUE(album->local());
    // The dictionary has no "idProperty", so filling leaves the record without an id.
    EXPECT_FALSE(album->objectId());
}

TEST(ReflectiveModel, ToDictionaryByValueKind)
{
    // Raw bytes have no form in JSON. A dictionary that holds them is therefore dumped as it is,
    // where others turn into JSON text.
    const auto data = Value::data(std::string_view("\x01\x02"));
    struct Case {
        const char* name;
        std::function<void(Album&)> set;
        const char* key;
        Value expected; // nil: no entry
    };
    // Dictionaries become JSON text, with "/" left unescaped; arrays stay arrays, even when empty.
    // A model becomes a nested dictionary that also lists the inherited "local", and a list of
    // models becomes an array of those.
    const Case cases[] = {
        {"nil value", [](Album&) {}, "extra", Value()},
        {"empty dictionary", [](Album& a) { a.extra = Value::dictionary({}); }, "extra", Value("{}")},
        {"dictionary as JSON", [](Album& a) { a.extra = Value::dictionary({{"u", Value("a/b")}, {"n", Value(1)}}); },
         "extra", Value(R"({"u":"a/b","n":1})")},
        {"dictionary with data", [&](Album& a) { a.extra = Value::dictionary({{"d", data}}); }, "extra",
         Value::dictionary({{"d", data}})},
        {"plain array", [](Album& a) { a.tags = Value::array({Value(1), Value("b")}); }, "tags",
         Value::array({Value(1), Value("b")})},
        {"empty array", [](Album& a) { a.tags = Value::array({}); }, "tags", Value::array({})},
        {"array of models", [](Album& a) { a.photos = {photo("p1", 1), photo("p2", 2)}; }, "photos",
         Value::array({Value::dictionary({{"url", Value("p1")}, {"width", Value(1)}, {"local", Value(false)}}),
                       Value::dictionary({{"url", Value("p2")}, {"width", Value(2)}, {"local", Value(false)}})})},
        {"model", [](Album& a) { a.cover = photo("c", 5); }, "cover",
         Value::dictionary({{"url", Value("c")}, {"width", Value(5)}, {"local", Value(false)}})},
        {"no model", [](Album&) {}, "cover", Value()},
        {"read-only included", [](Album&) {}, "kind", Value("album")},
        {"scalar as number", [](Album& a) { a.count = 3; }, "count", Value(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new album for each case, so an entry cannot come from what an earlier case set.
        Album album;
        c.set(album);
        Value dictionary = album.toDictionary();
        const Value* entry = dictionary.find(c.key);
        // A nil property must leave its key out; an entry holding null would not do.
        if (c.expected.isNil()) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry, c.expected) << entry->description();
        // These albums have no id, and the key is then missing and not null.
        EXPECT_FALSE(dictionary.contains("idProperty"));
    }
}

TEST(ReflectiveModel, ToDictionaryFilterAndId)
{
    Album album;
    album.setObjectId("9");
    album.title = "t";
    // The filter accepts "title" alone, yet the id is in the result: it is added without asking
    // the filter.
    Value only = album.toDictionaryWithProperty([](std::string_view name) { return name == "title"; });
    EXPECT_EQ(only, Value::dictionary({{"idProperty", Value("9")}, {"title", Value("t")}}));
    EXPECT_EQ(album.toDictionary()["idProperty"], Value("9"));
}

TEST(ReflectiveModel, EqualityByObjectId)
{
    auto a = fd::make<Album>();
    auto b = fd::make<Photo>();
    auto c = fd::make<NewIdData>();
    EXPECT_FALSE(a->isEqual(*a)) << "no id: equal to nothing, itself included";
    EXPECT_FALSE(a->isEqual(*b));
    a->setObjectId("7");
    // An id on one side is not enough; both records need one.
    EXPECT_FALSE(a->isEqual(*b));
    b->setObjectId("7");
    c->setObjectId("8");
    // The classes differ, Album and Photo, and do not count: the same id makes them equal, in both
    // directions.
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_TRUE(b->isEqual(*a));
    // Equal objects have to hash alike, or a hashed container would keep both.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
    // Two values that hold objects compare them by isEqual(), not by address, so the rule about
    // ids carries over to dictionaries and arrays.
    EXPECT_TRUE(Value(fd::Ref<fd::Object>(a)) == Value(fd::Ref<fd::Object>(b)));
}

TEST(ReflectiveModel, Description)
{
    Photo p;
    p.url = "u";
    EXPECT_EQ(p.description(), "#<Photo: id = (null) " + p.toDictionary().description() + ">");
    p.setObjectId("3");
    // rfind() with position 0 finds the text at the very start or not at all, so this tests for a
    // prefix. The id is printed without quotes.
    EXPECT_EQ(p.description().rfind("#<Photo: id = 3 {", 0), 0u) << p.description();
}

TEST(ReflectiveModel, ArchiveRoundTrip)
{
    auto album = fd::make<Album>();
    album->setObjectId("x1");
    album->title = "Spring";
    album->count = 4;
    album->shared = true;
    album->extra = Value::dictionary({{"k", Value("v")}});
    album->cover = photo("c", 2);
    album->photos = {photo("p", 1)};
    album->setLocal(true);
    // The album is wrapped in a value as a plain object, so its class has to be found again from
    // the archive when it is read back.
    auto bytes = fd::KeyedArchiver::archivedData(Value(fd::Ref<fd::Object>(album)));
    ASSERT_TRUE(bytes) << bytes.error().description();
    auto back = fd::KeyedUnarchiver::unarchive(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    auto restored = back->objectAs<Album>();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->objectId(), "x1");
    // isEqual() would be satisfied by matching ids, so the dictionaries are compared to cover the
    // contents, the nested photos included.
    EXPECT_EQ(restored->toDictionary(), album->toDictionary());
    EXPECT_TRUE(restored->local());
    ASSERT_EQ(restored->photos.size(), 1u);
    // The list's elements come back as Photo objects and not as dictionaries.
    EXPECT_EQ(restored->photos[0]->url, "p");
}

TEST(ReflectiveModel, ArchiveWithoutIdRestoresNoId)
{
    auto p = photo("u", 1);
    auto bytes = fd::KeyedArchiver::archivedData(Value(fd::Ref<fd::Object>(p)));
    ASSERT_TRUE(bytes);
    auto back = fd::KeyedUnarchiver::unarchive(*bytes);
    ASSERT_TRUE(back);
    auto restored = back->objectAs<Photo>();
    ASSERT_TRUE(restored);
    // A missing id must stay missing through the archive and not return as an empty text.
    EXPECT_FALSE(restored->objectId());
    EXPECT_EQ(restored->url, "u");
}

TEST(ReflectiveModel, RedeclaredPropertyIsFilledAndArchivedTwice)
{
    auto album = fd::make<SchoolAlbum>();
    album->initWithDictionary(Value::dictionary({{"title", Value("T")}, {"school", Value("S")}}));
    // Each declaration is set once, with the same value.
    EXPECT_EQ(album->titleSets, 1);
    // The single "title" entry reaches both places, SchoolAlbum's through its setter and Album's
    // member directly.
    EXPECT_EQ(album->ownTitle, "T");
    EXPECT_EQ(album->title, "T");

    auto bytes = fd::KeyedArchiver::archivedData(Value(fd::Ref<fd::Object>(album)));
    ASSERT_TRUE(bytes);
    auto back = fd::KeyedUnarchiver::unarchive(*bytes);
    ASSERT_TRUE(back);
    auto restored = back->objectAs<SchoolAlbum>();
    ASSERT_TRUE(restored);
    // The restored album is a new object whose count started at 0, so 1 means that unarchiving
    // called the setter once.
    EXPECT_EQ(restored->titleSets, 1);
    EXPECT_EQ(restored->ownTitle, "T");
    EXPECT_EQ(restored->title, "T");
    EXPECT_EQ(restored->school, "S");
}

TEST(ReflectiveModel, NewIdDataDefaultsAndMapperValues)
{
    NewIdData counter;
    EXPECT_EQ(counter.tableName(), "");
    EXPECT_EQ(counter.tableId(), 0);
    // Counter rows are keyed by the table they count for, so this class overrides the "objectId"
    // that BaseData gives.
    EXPECT_EQ(NewIdData::getPrimaryKey(), "tableName");
    EXPECT_EQ(NewIdData::getTableName(), "NewIdData");
    EXPECT_EQ(BaseData::getPrimaryKey(), "objectId");
    EXPECT_EQ(BaseData::getTableVersion(), 1);
    // Found by name although the property list of the base is empty.
    const fd::Property* id = ReflectiveModel::staticClass().findProperty("objectId");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->type(), fd::PropertyType::Text) << "stored as a text column";
}

TEST(ReflectiveModel, BaseStorageHooksDoNothing)
{
    Photo photo;
    photo.setObjectId("p1");
    photo.setLocal(true);
    // Raised by both completion callbacks, so it would show if either hook called back.
    int completions = 0;
    photo.formatInsertToDB();
    photo.formatInsertToDB([&](bool) { ++completions; });
    photo.formatUpdateToDb();
    photo.formatUpdateToDb([&](bool) { ++completions; });
    // The values passed here and to copyData() contradict those set above, so a hook that did
    // anything would change the record and fail the checks below.
    photo.updateData(Value::dictionary({{"local", Value(false)}}));
    photo.copyData(Value::dictionary({{"objectId", Value("p2")}}));
    photo.initData();
    EXPECT_EQ(completions, 0) << "a base hook neither stores nor reports";
    EXPECT_EQ(photo.objectId(), "p1");
    EXPECT_TRUE(photo.local());
    // The base lookups answer null even for the id that the record above carries.
    EXPECT_EQ(BaseData::dataFromDbForKey(Value("p1")), nullptr);
    EXPECT_EQ(BaseData::dataFromDb(Value::dictionary({{"objectId", Value("p1")}})), nullptr);
}

TEST(ReflectiveModel, MapperKeepsRunningIdsInCounterRows)
{
    tov::testing::TestHome home;
    // Asked through the class object instead of a direct static call, the mapper has to reach the
    // same answers the classes give themselves.
    EXPECT_EQ(OrmModel::getPrimaryKey(BaseData::staticClass()), "objectId");
    EXPECT_EQ(OrmModel::getPrimaryKey(Photo::staticClass()), "objectId") << "inherited by stored records";
    EXPECT_EQ(OrmModel::getPrimaryKey(NewIdData::staticClass()), "tableName");
    EXPECT_EQ(OrmModel::getTableName(NewIdData::staticClass()), "NewIdData");

    auto mapper = VORDBHelper::shareDBHelper();
    // No counter row was stored beforehand: the first request starts at 1, and each further one
    // for the same class adds 1.
    EXPECT_EQ(mapper->newIdforTable(Photo::staticClass()), 1);
    EXPECT_EQ(mapper->newIdforTable(Photo::staticClass()), 2);
    // The counter is an ordinary stored row and can be searched for like any other, here by the
    // name of the table it counts for.
    auto row = std::dynamic_pointer_cast<NewIdData>(
        mapper->searchSingle(NewIdData::staticClass(), Value::dictionary({{"tableName", Value("Photo")}}), ""));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tableName(), "Photo");
    // The row holds the last id handed out, not the next one to give.
    EXPECT_EQ(row->tableId(), 2);
    EXPECT_FALSE(row->objectId());
}

TEST(ResultEx, IsSuccess)
{
    // The code is read as a number and succeeds from 0 upwards, so "3" passes and "-1" does not. A
    // leading blank is accepted, as in " 12", while an empty or non-numeric text fails.
    const std::pair<const char*, bool> cases[] = {
        {"0", true}, {"3", true}, {"-1", false}, {"", false}, {"null", false}, {" 12", true},
    };
    for (auto [ret, success] : cases) {
        ResultEx r;
        r.setRet(ret);
        EXPECT_EQ(r.isSuccess(), success) << ret;
    }
    EXPECT_FALSE(ResultEx().isSuccess()) << "never set";
}

TEST(ResultEx, ObjectFromJson)
{
    ResultEx r;
    // The result keeps the JSON text; the class to build from it is named later, in
    // getDataObject().
    r.setObject(R"({"idProperty":5,"url":"a","width":3})");
    auto model = std::dynamic_pointer_cast<Photo>(r.getDataObject(&Photo::staticClass()));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->url, "a");
    EXPECT_EQ(model->width, 3);
    // The JSON number 5 becomes the text id "5", as it does when a model is filled from a
    // dictionary.
    EXPECT_EQ(model->objectId(), "5");

    auto fromDictionary = std::dynamic_pointer_cast<Photo>(
        ResultEx::getDataObject(&Photo::staticClass(), Value::dictionary({{"url", Value("d")}})));
    ASSERT_TRUE(fromDictionary) << "a value that is not text goes through its JSON";
    EXPECT_EQ(fromDictionary->url, "d");

    // The last two differ: "{not json" does not parse, while "[1]" is valid JSON but no object, so
    // there is nothing to fill a model from.
    const Value nothing[] = {Value(), Value(""), Value("null"), Value("{not json"), Value("[1]")};
    for (const Value& v : nothing)
        EXPECT_FALSE(ResultEx::getDataObject(&Photo::staticClass(), v)) << v.description();
    // The JSON is good here, but without a class there is no model to make.
    EXPECT_FALSE(ResultEx::getDataObject(nullptr, Value(R"({"url":"a"})")));
}

TEST(ResultEx, ListFromJson)
{
    ResultEx r;
    // The 7 in the middle is dropped and the list closes up, so "b" is found at index 1 and not 2.
    r.setList(R"([{"url":"a"},7,{"url":"b"}])");
    auto list = r.getDataArray(&Photo::staticClass());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u) << "an element that makes no model is left out";
    EXPECT_EQ(std::dynamic_pointer_cast<Photo>((*list)[1])->url, "b");

    // An empty dictionary still makes a model, one with its default values, and is not left out
    // like the 7 above.
    auto fromArray = ResultEx::getDataArray(&Photo::staticClass(), Value::array({Value::dictionary({})}));
    ASSERT_TRUE(fromArray);
    EXPECT_EQ(fromArray->size(), 1u);

    // Failure gives no list at all, which a caller can tell from a list without elements. Without
    // a class even the valid "[]" gives none.
    EXPECT_FALSE(ResultEx::getDataArray(&Photo::staticClass(), Value("")));
    EXPECT_FALSE(ResultEx::getDataArray(nullptr, Value("[]")));
    EXPECT_FALSE(ResultEx::getDataArray(&Photo::staticClass(), Value("[")));
}

} // namespace
