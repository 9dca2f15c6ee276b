// The object runtime: registry, property lists with inheritance, types,
// read-only flags, conversions on get and set, creation by name.
#include "foundation/Runtime.h"
#include "foundation/RuntimeDefinition.h"

#include <gtest/gtest.h>

#include <thread>

namespace tov::records {

// Declared as classes outside the foundation namespace are: prop needs no qualification.
class Outside : public fd::Object {
public:
    // Starts false, so twice() reads 0 until the flag is set and 2 afterwards.
    bool on = false;
    fd::Ref<Outside> peer;
    int twice() const { return on ? 2 : 0; }
    TOV_OBJECT(Outside, fd::Object, prop("on", &Outside::on), prop("peer", &Outside::peer),
               prop("twice", &Outside::twice))
};

// The class registers under its bare name, without the namespace. CreateByName finds it with
// Class::named("Outside") and counts its three properties there.
TOV_DEFINE_OBJECT(Outside);

} // namespace tov::records

namespace tov::fd {
namespace {

// The underlying type is a 16-bit integer, yet a member of this type is listed as
// PropertyType::Int and travels as a plain number: Shade::Dark reads as 2, and setting 2 gives
// Shade::Dark.
enum class Shade : std::int16_t { Light = 1, Dark = 2 };

class RtShape : public Object {
public:
    std::string name;
    std::int32_t count = 0;
    bool flag = false;
    double ratio = 0;
    Value dyn;
    // The default is 7 rather than 0 so that the tests can tell two things apart from a zeroed
    // member: an object created by name has run its initialisers, and a refused set has left the
    // old value alone.
    std::int64_t version = 7;
    std::string label() const { return "shape " + name; }
    // The order here is part of what the tests check, since properties() must list the names as
    // they are declared. A data member is writable unless Access::ReadOnly is given, while label,
    // a getter without a setter, is read-only by itself.
    TOV_OBJECT(RtShape, Object,
               prop("name", &RtShape::name),
               prop("count", &RtShape::count),
               prop("flag", &RtShape::flag),
               prop("ratio", &RtShape::ratio),
               prop("dyn", &RtShape::dyn),
               prop("version", &RtShape::version, Access::ReadOnly),
               prop("label", &RtShape::label))
};

TOV_DEFINE_OBJECT(RtShape);

class RtBox : public RtShape {
public:
    Ref<RtShape> inner;
    std::vector<Ref<RtShape>> items;
    std::uint32_t size = 0;
    Shade shade = Shade::Light;
    Date when;
    std::vector<std::uint8_t> blob;
    std::vector<Value> tags;
    // The third entry declares name a second time for the member inherited from RtShape. That
    // makes name appear twice in the full list, and gives the lookup test two declarations with
    // different owners to choose between.
    TOV_OBJECT(RtBox, RtShape,
               prop("inner", &RtBox::inner),
               prop("items", &RtBox::items),
               prop("name", &RtBox::name),
               prop("size", &RtBox::size),
               prop("shade", &RtBox::shade),
               prop("when", &RtBox::when),
               prop("blob", &RtBox::blob),
               prop("tags", &RtBox::tags))
};

TOV_DEFINE_OBJECT(RtBox);

// Has no properties, so its list must be empty. It also serves as the object of an unrelated class
// when a typed property or list has to turn one down.
class RtEmpty : public Object {
    TOV_OBJECT(RtEmpty, Object)
};

TOV_DEFINE_OBJECT(RtEmpty);

class RtAbstract : public Object {
public:
    // The pure virtual method leaves nothing to construct, so canCreate() must be false and
    // create() must give null, although the class is defined and registered like the others.
    virtual int kind() const = 0;
    TOV_OBJECT(RtAbstract, Object)
};

TOV_DEFINE_OBJECT(RtAbstract);

class RtNoDefault : public Object {
public:
    // Declaring this constructor takes away the default one. Creation by name has no argument to
    // pass, so canCreate() must be false here too.
    explicit RtNoDefault(int v) : v_(v) {}
    TOV_OBJECT(RtNoDefault, Object)

private:
    int v_;
};

TOV_DEFINE_OBJECT(RtNoDefault);

class RtAccessors : public Object {
public:
    const std::string& title() const { return title_; }
    // The brackets show that a set went through this method and did not write the field directly:
    // setting "t" must store "[t]".
    void setTitle(const std::string& t) { title_ = "[" + t + "]"; }
    TOV_OBJECT(RtAccessors, Object, prop("title", &RtAccessors::title, &RtAccessors::setTitle))

private:
    std::string title_;
};

TOV_DEFINE_OBJECT(RtAccessors);

class RtNote : public Object {
public:
    SharedText author;
    TOV_OBJECT(RtNote, Object, prop("author", &RtNote::author))
};

TOV_DEFINE_OBJECT(RtNote);

// Copies the names in list order and keeps repeats, so a comparison checks order and redeclared
// names as well as the set of names.
std::vector<std::string> names(std::span<const Property* const> props)
{
    std::vector<std::string> out;
    for (const Property* p : props)
        out.push_back(p->name());
    return out;
}

TEST(Runtime, PropertyListIsOwnThenSuperclassWithRedeclaredNamesKept)
{
    const Class& box = RtBox::staticClass();
    EXPECT_EQ(names(box.properties()),
              (std::vector<std::string>{"inner", "items", "name", "size", "shade", "when", "blob", "tags", "name",
                                        "count", "flag", "ratio", "dyn", "version", "label"}));
    // Eight own entries and the seven of RtShape make the fifteen listed above. The redeclared
    // name counts on both sides.
    EXPECT_EQ(box.ownProperties().size(), 8u);
    EXPECT_EQ(names(RtShape::staticClass().properties()),
              (std::vector<std::string>{"name", "count", "flag", "ratio", "dyn", "version", "label"}));
    EXPECT_TRUE(RtEmpty::staticClass().properties().empty());
    // The nearest declaration wins a lookup.
    EXPECT_EQ(&box.findProperty("name")->owner(), &box);
    EXPECT_EQ(&box.findProperty("count")->owner(), &RtShape::staticClass());
    EXPECT_EQ(box.findProperty("missing"), nullptr);
    EXPECT_EQ(RtShape::staticClass().findProperty("inner"), nullptr);
}

TEST(Runtime, PropertyTypesAndReadOnlyFlags)
{
    struct Case {
        const char* name;
        PropertyType type;
        bool readOnly;
        // The class of the object held, or of a list's elements. It is null for plain values and
        // also for tags, whose elements are Values with no class of their own, while items reports
        // RtShape.
        const Class* valueClass;
    };
    const Class* shape = &RtShape::staticClass();
    const Case cases[] = {
        {"name", PropertyType::Text, false, nullptr},    {"count", PropertyType::Int, false, nullptr},
        {"flag", PropertyType::Bool, false, nullptr},    {"ratio", PropertyType::Double, false, nullptr},
        {"dyn", PropertyType::Value, false, nullptr},    {"version", PropertyType::Int, true, nullptr},
        {"label", PropertyType::Text, true, nullptr},    {"inner", PropertyType::Object, false, shape},
        {"items", PropertyType::Array, false, shape},    {"size", PropertyType::UInt, false, nullptr},
        {"shade", PropertyType::Int, false, nullptr},    {"when", PropertyType::Date, false, nullptr},
        {"blob", PropertyType::Data, false, nullptr},    {"tags", PropertyType::Array, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Property* p = RtBox::staticClass().findProperty(c.name);
        // This has to be an ASSERT, because the checks below dereference the property.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type(), c.type) << propertyTypeName(p->type());
        EXPECT_EQ(p->isReadOnly(), c.readOnly);
        EXPECT_EQ(p->valueClass(), c.valueClass);
    }
    const Property* title = RtAccessors::staticClass().findProperty("title");
    EXPECT_EQ(title->type(), PropertyType::Text);
    EXPECT_FALSE(title->isReadOnly());
}

TEST(Runtime, ClassesByNameAndSuperclassChain)
{
    EXPECT_EQ(Class::named("RtBox"), &RtBox::staticClass());
    EXPECT_EQ(Class::named("RtShape"), &RtShape::staticClass());
    EXPECT_EQ(Class::named("Nope"), nullptr);
    // Lookup by name is exact: the empty name finds nothing, and neither does a name that differs
    // only in case.
    EXPECT_EQ(Class::named(""), nullptr);
    EXPECT_EQ(Class::named("rtbox"), nullptr);

    EXPECT_EQ(RtBox::staticClass().superclass(), &RtShape::staticClass());
    // The chain ends below Object. A class that derives straight from it reports no superclass, so
    // code walking upwards stops at null and never meets Object.
    EXPECT_EQ(RtShape::staticClass().superclass(), nullptr);

    struct Case {
        const Class& sub;
        const Class& super;
        bool expected;
    };
    // A class counts as a subclass of itself, the relation does not hold from base to derived, and
    // unrelated classes are not related through Object.
    const Case cases[] = {
        {RtBox::staticClass(), RtShape::staticClass(), true},
        {RtBox::staticClass(), RtBox::staticClass(), true},
        {RtShape::staticClass(), RtBox::staticClass(), false},
        {RtEmpty::staticClass(), RtShape::staticClass(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sub.isSubclassOf(c.super), c.expected) << c.sub.name() << " < " << c.super.name();
}

TEST(Runtime, CreateByName)
{
    Ref<Object> made = Class::named("RtBox")->create();
    ASSERT_TRUE(made);
    auto box = std::dynamic_pointer_cast<RtBox>(made);
    ASSERT_TRUE(box);
    EXPECT_EQ(made->objectClass(), &RtBox::staticClass());
    EXPECT_EQ(made->className(), "RtBox");
    EXPECT_EQ(box->version, 7);

    // Subclass objects report their own class, also through a base pointer.
    Ref<RtShape> asShape = box;
    EXPECT_EQ(asShape->objectClass()->name(), "RtBox");

    EXPECT_FALSE(RtAbstract::staticClass().canCreate());
    EXPECT_EQ(RtAbstract::staticClass().create(), nullptr);
    EXPECT_FALSE(RtNoDefault::staticClass().canCreate());
    auto outside = std::dynamic_pointer_cast<records::Outside>(Class::named("Outside")->create());
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->objectClass()->properties().size(), 3u);
    EXPECT_TRUE(RtEmpty::staticClass().canCreate());
}

TEST(Runtime, GetReadsMembersAsValues)
{
    auto box = make<RtBox>();
    box->name = "cube";
    box->count = -3;
    box->flag = true;
    box->ratio = 0.5;
    // This is above 2147483647, the largest signed 32-bit number, so a trip through a signed
    // 32-bit integer would change it. The fraction of the date below, .25, is exact in binary,
    // which lets it be compared with ==.
    box->size = 4000000000u;
    box->shade = Shade::Dark;
    box->when = Date{1400000000.25};
    box->blob = {1, 2, 3};
    box->inner = make<RtShape>();
    box->items = {make<RtShape>(), nullptr};
    box->tags = {Value("a"), Value(1)};
    const Class& c = RtBox::staticClass();
    // The result of findProperty is used unchecked, so the names passed in must be declared ones.
    auto get = [&](const char* n) { return c.findProperty(n)->get(*box); };

    EXPECT_EQ(get("name"), Value("cube"));
    EXPECT_TRUE(get("count").isInt());
    EXPECT_EQ(get("count").asInt(), -3);
    EXPECT_TRUE(get("flag").isBool());
    EXPECT_TRUE(get("flag").asBool());
    EXPECT_EQ(get("ratio").asDouble(), 0.5);
    EXPECT_TRUE(get("size").isUInt());
    EXPECT_EQ(get("size").asUInt(), 4000000000u);
    EXPECT_EQ(get("shade").asInt(), 2);
    EXPECT_EQ(get("when").asDate(), Date{1400000000.25});
    EXPECT_EQ(get("blob").bytes().size(), 3u);
    EXPECT_TRUE(get("dyn").isNil());
    EXPECT_EQ(get("version").asInt(), 7);
    EXPECT_EQ(get("label"), Value("shape cube"));
    EXPECT_EQ(get("inner").object(), box->inner);
    Value items = get("items");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[std::size_t{0}].object(), box->items[0]);
    // An empty place inside a list reads as null, which keeps the list's length and positions. An
    // empty object property reads as nil instead, as the end of this test shows.
    EXPECT_TRUE(items[std::size_t{1}].isNull());
    EXPECT_EQ(get("tags"), Value::array({Value("a"), Value(1)}));

    box->inner = nullptr;
    EXPECT_TRUE(get("inner").isNil());
}

TEST(Runtime, SetConvertsLikeKeyValueAccess)
{
    auto box = make<RtBox>();
    const Class& c = RtBox::staticClass();
    auto set = [&](const char* n, const Value& v) { return c.findProperty(n)->set(*box, v); };

    // Text yields its leading number and ignores the rest, so "42abc" gives 42. This is looser
    // than Settings, where "7x" is refused. Below, 3.9 loses its fraction and becomes 3, and nil
    // becomes 0.
    EXPECT_TRUE(set("count", Value("42abc")));
    EXPECT_EQ(box->count, 42);
    set("count", Value(3.9));
    EXPECT_EQ(box->count, 3);
    set("count", Value());
    EXPECT_EQ(box->count, 0);
    set("flag", Value("yes"));
    EXPECT_TRUE(box->flag);
    set("flag", Value(0));
    EXPECT_FALSE(box->flag);
    set("name", Value(12));
    EXPECT_EQ(box->name, "12");
    set("name", Value::null());
    EXPECT_EQ(box->name, "");
    set("ratio", Value("2.5"));
    EXPECT_EQ(box->ratio, 2.5);
    set("shade", Value(2));
    EXPECT_EQ(box->shade, Shade::Dark);
    set("dyn", Value::null());
    EXPECT_TRUE(box->dyn.isNull());

    // Objects of another class, and list elements that are not of the element class, are dropped.
    auto shape = make<RtShape>();
    set("inner", Value(Ref<Object>(make<RtEmpty>())));
    // inner was null before, so this shows that an object of the wrong class is not stored. It
    // does not show what would happen to an object already held.
    EXPECT_EQ(box->inner, nullptr);
    set("inner", Value(Ref<Object>(shape)));
    EXPECT_EQ(box->inner, shape);
    auto sub = make<RtBox>();
    set("items", Value::array({Value(Ref<Object>(shape)), Value("x"), Value(Ref<Object>(make<RtEmpty>())),
                               Value(Ref<Object>(sub))}));
    // Of the four elements, the text and the RtEmpty are left out and the others close up in their
    // old order. The RtBox stays because it is a subclass of the element class.
    ASSERT_EQ(box->items.size(), 2u);
    EXPECT_EQ(box->items[0], shape);
    EXPECT_EQ(box->items[1], sub);

    // Read-only properties refuse and stay unchanged.
    EXPECT_FALSE(set("version", Value(99)));
    EXPECT_EQ(box->version, 7);
    EXPECT_FALSE(set("label", Value("x")));

    auto acc = make<RtAccessors>();
    EXPECT_TRUE(RtAccessors::staticClass().findProperty("title")->set(*acc, Value("t")));
    EXPECT_EQ(acc->title(), "[t]");
    EXPECT_EQ(RtAccessors::staticClass().findProperty("title")->get(*acc), Value("[t]"));
}

TEST(Runtime, ASetTextTakesRoomForItselfOnly)
{
    // Records read by the thousand keep the texts set in them: a text a
    // little past the inline ones must not take twice their room.
    const Property* name = RtShape::staticClass().findProperty("name");
    // The lengths are 16, 17, 21 and 64. In libstdc++ a string holds 15 characters inline, and
    // growing from there to 16 or more reserves at least 30, so the first three would show any
    // room taken beyond their own length.
    for (const std::string& text : std::vector<std::string>{"16 bytes of text", "1600000000.000000",
                                                            "13800000002@127.0.0.1", std::string(64, 'x')}) {
        // A new object each time, so that the text is set into an empty string and not into room
        // left by the one before.
        auto shape = make<RtShape>();
        ASSERT_TRUE(name->set(*shape, Value(text)));
        EXPECT_EQ(shape->name, text);
        EXPECT_EQ(shape->name.capacity(), text.size()) << text;
    }
    // A text that fits the room already held keeps it.
    auto shape = make<RtShape>();
    name->set(*shape, Value(std::string(40, 'y')));
    // Comparing addresses shows that the buffer was reused: 17 characters fit the room made for
    // 40, so nothing needs to be allocated again.
    const char* held = shape->name.data();
    name->set(*shape, Value("1600000000.000000"));
    EXPECT_EQ(shape->name, "1600000000.000000");
    EXPECT_EQ(shape->name.data(), held);
}

TEST(Runtime, ASharedTextIsTextAndOneCopyForEqualTexts)
{
    const Property* author = RtNote::staticClass().findProperty("author");
    ASSERT_TRUE(author);
    EXPECT_EQ(author->type(), PropertyType::Text);
    auto a = make<RtNote>(), b = make<RtNote>(), c = make<RtNote>();
    ASSERT_TRUE(author->set(*a, Value("13800000002@127.0.0.1")));
    // Joined at run time, so the characters lie at another address than the literal above. Sharing
    // must therefore come from equal contents.
    ASSERT_TRUE(author->set(*b, Value(std::string("13800000002@") + "127.0.0.1")));
    ASSERT_TRUE(author->set(*c, Value("13900000001@127.0.0.1")));
    EXPECT_EQ(a->author, "13800000002@127.0.0.1");
    EXPECT_EQ(author->get(*b), Value("13800000002@127.0.0.1"));
    EXPECT_TRUE(a->author.sharesWith(b->author));
    EXPECT_FALSE(a->author.sharesWith(c->author));
    EXPECT_NE(a->author, c->author);
    // Nil, null and the empty text read back as the empty text.
    for (const Value& none : {Value(), Value::null(), Value("")}) {
        ASSERT_TRUE(author->set(*c, none));
        EXPECT_TRUE(c->author.empty());
        EXPECT_EQ(author->get(*c), Value(""));
    }
    ASSERT_TRUE(author->set(*c, Value(42)));
    EXPECT_EQ(c->author, "42");
    // A text whose holders all went is made again when it comes back.
    a->author.clear();
    b->author.clear();
    // By now a and b are cleared and c holds "42", so no earlier holder of this text is left. The
    // two constructors, from a literal and from a string_view, must still end up with one copy.
    SharedText again("13800000002@127.0.0.1");
    SharedText more(std::string_view("13800000002@127.0.0.1"));
    EXPECT_EQ(again.str(), "13800000002@127.0.0.1");
    EXPECT_TRUE(again.sharesWith(more));
}

TEST(Runtime, SharedTextsFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, because each thread keeps a reference to its own element and
    // a growing outer vector would move them. No two threads write the same inner vector, so what
    // they contend for is the store of shared texts.
    std::vector<std::vector<SharedText>> made(4);
    for (auto& texts : made)
        threads.emplace_back([&texts] {
            for (int j = 0; j < 3000; ++j)
                texts.emplace_back("friend" + std::to_string(j % 50));
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& texts : made)
        for (int j = 0; j < 3000; ++j)
            ASSERT_TRUE(texts[static_cast<std::size_t>(j)].sharesWith(made[0][static_cast<std::size_t>(j % 50)]));
}

TEST(Runtime, LookupsFromManyThreads)
{
    std::vector<std::thread> threads;
    // The threads only count, and the check follows after the joins. Four threads of 1000 rounds
    // give 4000, and a single lookup that fails or returns another class leaves the total short.
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&found] {
            for (int j = 0; j < 1000; ++j)
                if (Class::named("RtBox") == &RtBox::staticClass() && Class::named("RtAccessors"))
                    ++found;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(found.load(), 4000);
}

} // namespace
} // namespace tov::fd
