// Keyed archives: round trips of every kind, records by their declared
// properties and by hand-written coders, sharing, and damaged or foreign input.
#include "ArchiveSamples.h"

#include "foundation/RuntimeDefinition.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace tov::fd {
namespace {

using namespace samples;
using Bytes = std::vector<std::uint8_t>;

// Values and records are written to a keyed binary archive and read back, within this process and
// through a peer program, and damaged input is fed to the reader. The two helpers for writing and
// reading back carry the success tests, which often compare a printed dump as well as the values,
// since the dump also shows shared objects and null against missing keys. The failure tests build
// archives byte by byte or alter written ones, and reduce each outcome to a number in which 0
// means that the read succeeded.
Bytes archive(const Value& v, std::string_view key = kArchiveRootKey)
{
    ErrorOr<Bytes> bytes = KeyedArchiver::archivedData(v, key);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().description());
    return bytes.ok() ? *bytes : Bytes();
}

Value roundTrip(const Value& v)
{
    ErrorOr<Value> back = KeyedUnarchiver::unarchive(archive(v));
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().description());
    return back.ok() ? *back : Value();
}

// Hand-built archives for input the archiver never writes.
class Craft {
public:
    // Four magic letters and the version byte. Passing another version gives an archive that is
    // recognised but must be refused.
    explicit Craft(std::uint8_t version = archive::kVersion)
        : bytes{'T', 'O', 'V', 'K', version}
    {
    }
    // Writes seven bits per byte, lowest first, with the top bit set while more bytes follow. 300
    // becomes 0xac 0x02: the low seven bits are 44, which with the top bit is 0xac, and 300 >> 7
    // leaves 2. Zero still writes one byte, since the last push is outside the loop.
    Craft& varint(std::uint64_t v)
    {
        while (v >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Appends bytes without encoding or checking them, for tags and for content that is meant to
    // be malformed.
    Craft& raw(std::initializer_list<std::uint8_t> b)
    {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    // The string table is a count followed by each text with its length in front, so {"root"}
    // gives 1, 4 and the four letters. Later parts of the archive refer to these texts by
    // position, starting at 0.
    Craft& strings(std::initializer_list<std::string_view> list)
    {
        varint(list.size());
        for (std::string_view s : list) {
            varint(s.size());
            bytes.insert(bytes.end(), s.begin(), s.end());
        }
        return *this;
    }
    Bytes bytes;
};

// Checks the domain and the presence of a message on each failure, so the callers need to compare
// only the code.
long errorCode(const Bytes& bytes)
{
    ErrorOr<Value> v = KeyedUnarchiver::unarchive(bytes);
    if (v.ok())
        return 0;
    EXPECT_EQ(v.error().domain(), kArchiveErrorDomain);
    EXPECT_FALSE(v.error().localizedDescription().empty());
    return v.error().code();
}

long code(ArchiveError e)
{
    return static_cast<long>(e);
}

TEST(KeyedArchiver, ScalarsTextDataDatesAndContainersRoundTrip)
{
    const std::string longText(300, 'x');
    const std::uint8_t binary[] = {0, 1, 0xff, 0x80, 0x7f};
    // Edge values of each kind: both ends of the integer ranges, an infinite and a denormal
    // double, empty text, data and containers, and bytes that are not valid text. The
    // 300-character text has a length above 127, and an unsigned 0 stands beside the signed one.
    const Value cases[] = {
        Value::null(),
        Value(true),
        Value(false),
        Value(0),
        Value(-1),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(std::uint64_t{0}),
        Value(std::numeric_limits<std::uint64_t>::max()),
        Value(0.1),
        Value(-1e308),
        Value(std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<double>::denorm_min()),
        Value(""),
        Value("short"),
        Value(longText),
        Value("多语言 text ✓"),
        Value::data(std::span<const std::uint8_t>()),
        Value::data(binary),
        Value(Date{0}),
        Value(Date{-86400.75}),
        Value(Date{1425196800.5}),
        Value::array({}),
        Value::array({Value(1), Value("a"), Value::null(), Value::array({Value(true)})}),
        Value::dictionary({}),
        Value::dictionary({{"a", Value(1)}, {"n", Value::null()}, {"", Value("empty key")},
                           {"nested", Value::dictionary({{"list", Value::array({Value(2.5)})}})}}),
    };
    for (const Value& v : cases) {
        SCOPED_TRACE(v.description());
        Value back = roundTrip(v);
        // An unsigned 0 that came back as a signed 0 is caught here, whatever equality says about
        // the two.
        EXPECT_EQ(back.kind(), v.kind());
        EXPECT_EQ(back, v);
        EXPECT_EQ(dump(back), dump(v));
    }
    // These two stand outside the table because equality cannot judge them: NaN is unequal to
    // itself, and -0.0 equals 0.0.
    Value nan = roundTrip(Value(std::nan("")));
    EXPECT_TRUE(nan.isDouble() && std::isnan(nan.asDouble()));
    Value negZero = roundTrip(Value(-0.0));
    EXPECT_TRUE(std::signbit(negZero.asDouble()));
}

TEST(KeyedArchiver, DictionaryKeepsOrderNullAndMissingKeys)
{
    Value back = roundTrip(Value::dictionary({{"z", Value(1)}, {"U_Email", Value::null()}, {"a", Value(2)}}));
    EXPECT_EQ(back.keys(), (std::vector<std::string>{"z", "U_Email", "a"}));
    ASSERT_TRUE(back.contains("U_Email"));
    // The null entry must survive as an entry, while a key that was never written reads as nil;
    // mixing the two up would lose the difference between "empty" and "not given".
    EXPECT_TRUE(back["U_Email"].isNull());
    EXPECT_FALSE(back.contains("U_Ext3"));
    EXPECT_TRUE(back["U_Ext3"].isNil());
}

TEST(KeyedArchiver, RecordsArchiveByDeclaredPropertiesWithNestedRecordsAndLists)
{
    Ref<ArUser> user = sampleUser();
    // Set to null on purpose, to be told apart from a property left nil, such as the second role's
    // R_Description below.
    user->U_Email = Value::null();
    Value back = roundTrip(Value(Ref<Object>(user)));
    auto copy = back.objectAs<ArUser>();
    ASSERT_TRUE(copy);
    // The copy must be a new object, not the one that was archived.
    EXPECT_NE(copy, user);
    EXPECT_EQ(copy->objectClass(), &ArUser::staticClass());
    EXPECT_EQ(copy->U_LoginName, Value("zhang.wei"));
    EXPECT_TRUE(copy->U_IsActivated);
    EXPECT_FALSE(copy->U_IsDelete);
    EXPECT_TRUE(copy->U_Email.isNull());
    EXPECT_TRUE(copy->UserID.isInt());
    EXPECT_EQ(copy->UserID.asInt(), 1042);
    EXPECT_EQ(copy->LastSeen, Date{1425196800.5});
    // The sizes are asserted because the lines after them index into the lists.
    ASSERT_EQ(copy->Roles.size(), 2u);
    EXPECT_EQ(copy->Roles[0]->objectClass(), &ArRole::staticClass());
    EXPECT_EQ(copy->Roles[1]->RoleID, Value(10));
    EXPECT_EQ(copy->Roles[1]->R_RoleName, Value("家长"));
    EXPECT_TRUE(copy->Roles[1]->R_Description.isNil());
    ASSERT_EQ(copy->Organizations.size(), 2u);
    EXPECT_TRUE(copy->Organizations[0]->O_IsShow);
    EXPECT_EQ(copy->Organizations[0]->O_Name, Value("三年级二班"));
    // One object reached twice comes back as one object.
    EXPECT_EQ(copy->School, copy->Organizations[1]);
    // The dump covers the properties not compared one by one above.
    EXPECT_EQ(dump(back), dump(Value(Ref<Object>(user))));
}

TEST(KeyedArchiver, EmptyRecordRestoresEmptyFields)
{
    // Properties nobody set come back as a new object has them: nil values, an empty list, a null
    // reference and false.
    Value back = roundTrip(Value(Ref<Object>(make<ArUser>())));
    auto copy = back.objectAs<ArUser>();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->U_LoginName.isNil());
    EXPECT_TRUE(copy->Roles.empty());
    EXPECT_FALSE(copy->School);
    EXPECT_FALSE(copy->U_IsActivated);
}

TEST(KeyedArchiver, HandWrittenCodersAndSharedObjects)
{
    Value root = sampleRoot();
    Value back = roundTrip(root);
    EXPECT_EQ(dump(back), dump(root));
    auto note = back["note"].objectAs<ArNote>();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "带伞");
    EXPECT_TRUE(note->pinned);
    // -5000000000 does not fit in 32 bits, so a coder that narrowed the number would show here.
    EXPECT_EQ(note->stamp, -5000000000);
    EXPECT_EQ(note->weight, 0.25);
    auto user = back["user"].objectAs<ArUser>();
    // The author was written from inside the note's own coder and the user as a dictionary entry.
    // Both must lead to one restored object, so sharing works across the two ways of archiving,
    // and the next line checks the same for a role in a list.
    EXPECT_EQ(note->author, user);
    EXPECT_EQ(back["Roles"][std::size_t{0}].object(), user->Roles[0]);
}

TEST(KeyedArchiver, CoderCallsAtTheRoot)
{
    KeyedArchiver a;
    a.encodeBool(true, "yes");
    a.encodeBool(false, "no");
    a.encodeInt64(-42, "int");
    a.encodeInt64(std::numeric_limits<std::int64_t>::min(), "min");
    a.encodeDouble(2.75, "double");
    a.encodeObject(Value("first"), "twice");
    // Writing a key a second time replaces the first value; the reader below gets "second".
    a.encodeObject(Value("second"), "twice");
    // Encoding nil leaves the key out, so the reader later finds no value under it.
    a.encodeObject(Value(), "nil");
    a.encodeObject(Value(Ref<Object>(role(7, "学生"))), "role");
    ErrorOr<Bytes> bytes = a.finishEncoding();
    ASSERT_TRUE(bytes.ok());

    ErrorOr<KeyedUnarchiver> u = KeyedUnarchiver::open(*bytes);
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(u->decodeBool("yes"));
    EXPECT_FALSE(u->decodeBool("no"));
    EXPECT_EQ(u->decodeInt64("int"), -42);
    EXPECT_EQ(u->decodeInt64("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(u->decodeDouble("double"), 2.75);
    EXPECT_EQ(u->decodeObject("twice"), Value("second"));
    EXPECT_FALSE(u->containsValue("nil"));
    EXPECT_TRUE(u->containsValue("yes"));
    // Missing keys give the empty value of each kind.
    EXPECT_TRUE(u->decodeObject("absent").isNil());
    EXPECT_FALSE(u->decodeBool("absent"));
    EXPECT_EQ(u->decodeInt64("absent"), 0);
    EXPECT_EQ(u->decodeDouble("absent"), 0);
    // Kinds that are not numbers read as 0 through the number coders.
    EXPECT_EQ(u->decodeInt64("twice"), 0);
    EXPECT_FALSE(u->decodeBool("role"));
    Ref<ArRole> r = u->decodeObjectOf<ArRole>("role");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->R_RoleName, Value("学生"));
    // Asking for the wrong class gives a null reference rather than an error.
    EXPECT_EQ(u->decodeObjectOf<ArUser>("role"), nullptr);
    // Decoding again answers the same object.
    EXPECT_EQ(u->decodeObjectOf<ArRole>("role"), r);
    // Missing keys, kinds that do not match and a wrong class are ordinary answers; none of them
    // may put the reader into its error state.
    EXPECT_EQ(u->error(), nullptr);
}

// Can refer to others through a single property and through a list, so both routes to a cycle and
// long chains can be built from one class.
class ArBranch : public Object {
public:
    Ref<ArBranch> next;
    std::vector<Value> leaves;
    TOV_OBJECT(ArBranch, Object, prop("next", &ArBranch::next), prop("leaves", &ArBranch::leaves))
};

TOV_DEFINE_OBJECT(ArBranch);

// Lacks the TOV_OBJECT declaration, so it has no runtime class of its own to write into an
// archive.
class ArPlain : public Object {};

// Has a runtime class but no default constructor, so a reader could not create one from its name.
class ArNeedsArgument : public Object {
public:
    explicit ArNeedsArgument(int) {}
    TOV_OBJECT(ArNeedsArgument, Object)
};

TOV_DEFINE_OBJECT(ArNeedsArgument);

// Built from the tail: each new object takes the chain so far as its next and becomes the head.
// Length 0 gives a null reference.
Ref<ArBranch> chain(unsigned length)
{
    Ref<ArBranch> head;
    for (unsigned i = 0; i < length; ++i) {
        auto b = make<ArBranch>();
        b->next = std::move(head);
        head = std::move(b);
    }
    return head;
}

// Wraps the number 1 in the given count of arrays, so a depth of 2 gives [[1]].
Value nestedArrays(unsigned depth)
{
    Value v = Value(1);
    for (unsigned i = 0; i < depth; ++i)
        v = Value::array({v});
    return v;
}

TEST(KeyedArchiver, WritingRejectsWhatCannotBeReadBack)
{
    auto loop = make<ArBranch>();
    loop->next = make<ArBranch>();
    // The second object points back to the first, a ring of two; the list case below is an object
    // that contains itself.
    loop->next->next = loop;
    auto selfInList = make<ArBranch>();
    selfInList->leaves = {Value(Ref<Object>(selfInList))};

    struct Case {
        const char* name;
        Value value;
        ArchiveError expected;
    };
    const Case cases[] = {
        {"cycle through a property", Value(Ref<Object>(loop)), ArchiveError::Cycle},
        {"cycle through a list", Value(Ref<Object>(selfInList)), ArchiveError::Cycle},
        {"object without a runtime class", Value(Ref<Object>(make<ArPlain>())), ArchiveError::NotArchivable},
        {"class that cannot be created", Value(Ref<Object>(make<ArNeedsArgument>(1))), ArchiveError::NotArchivable},
        {"arrays too deep", nestedArrays(kMaxArchiveDepth + 1), ArchiveError::TooDeep},
        {"objects too deep", Value(Ref<Object>(chain(kMaxArchiveDepth + 1))), ArchiveError::TooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad value sits inside an array after a good one, so a fault below the top has to
        // fail the whole archive.
        ErrorOr<Bytes> bytes = KeyedArchiver::archivedData(Value::array({Value(1), c.value}));
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error().domain(), kArchiveErrorDomain);
        EXPECT_EQ(bytes.error().code(), code(c.expected));
    }
    // References that hold one another in a ring would keep these objects alive, so the rings are
    // cut once the checks are done.
    loop->next->next = nullptr;
    selfInList->leaves.clear();

    // Up to the limit both sides agree.
    EXPECT_EQ(dump(roundTrip(nestedArrays(kMaxArchiveDepth))), dump(nestedArrays(kMaxArchiveDepth)));
    // The last link's empty list sits one level below it.
    Value deepChain = Value(Ref<Object>(chain(kMaxArchiveDepth - 1)));
    EXPECT_EQ(dump(roundTrip(deepChain)), dump(deepChain));
}

TEST(KeyedArchiver, DamagedAndForeignInputGivesErrors)
{
    // The layout that the cases below rely on: string table, object table, then the root entries.
    // Here there is one string, no objects, and one root entry whose key is string 0; its tagged
    // value follows.
    Bytes tooDeep = Craft().strings({"root"}).varint(0).varint(1).varint(0).bytes;
    // The loop runs to the limit inclusive and so opens one array too many, each announcing a
    // single element; the null closes the innermost.
    for (unsigned i = 0; i <= kMaxArchiveDepth; ++i)
        tooDeep.insert(tooDeep.end(), {archive::kArray, 1});
    tooDeep.push_back(archive::kNull);

    // Objects 0..n-1, each holding the next under "next"; the last holds none.
    Craft objectChain;
    const unsigned n = kMaxArchiveDepth + 5;
    // Later numbers are positions in this list: 0 is the class, 1 the property and 2 the root key.
    objectChain.strings({"ArBranch", "next", "root"}).varint(n);
    for (unsigned i = 0; i < n; ++i) {
        // Each object gives its class, its number of properties and then a key and a tagged value
        // for each. Object 0 reads 0, 1, 1, the object tag, 1, which is an ArBranch whose "next"
        // is object 1.
        objectChain.varint(0);
        if (i + 1 == n)
            objectChain.varint(0);
        else
            objectChain.varint(1).varint(1).varint(archive::kObject).varint(i + 1);
    }
    // One root entry, "root", points to object 0, from which the reader has to follow the entire
    // chain.
    objectChain.varint(1).varint(2).varint(archive::kObject).varint(0);

    struct Case {
        const char* name;
        Bytes bytes;
        ArchiveError expected;
    };
    // The rows follow the order of the layout: header, strings, objects, root entries, values,
    // then classes and nesting. Counts such as 1 << 60 must be refused as corrupt before anything
    // is sized by them. The overlong varint has ten bytes, of which nine already carry 63 bits, so
    // the tenth brings more than the one bit left. The two unknown-class archives have no root
    // entries, so the class is checked even for an object that nothing refers to.
    const Case cases[] = {
        {"empty", {}, ArchiveError::NotAnArchive},
        {"foreign magic", {'P', 'K', 3, 4, 1, 0, 0, 0}, ArchiveError::NotAnArchive},
        {"png file", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ArchiveError::NotAnArchive},
        {"newer version", Craft(2).strings({}).varint(0).varint(0).bytes, ArchiveError::UnsupportedVersion},
        {"magic only", Craft().bytes, ArchiveError::Corrupt},
        {"trailing byte", Craft().strings({}).varint(0).varint(0).raw({0}).bytes, ArchiveError::Corrupt},
        {"string count beyond input", Craft().varint(1ull << 60).bytes, ArchiveError::Corrupt},
        {"object count beyond input", Craft().strings({}).varint(1000).bytes, ArchiveError::Corrupt},
        {"string past the end", Craft().varint(1).varint(50).raw({'a'}).bytes, ArchiveError::Corrupt},
        {"string not UTF-8", Craft().strings({"\xc3\x28"}).varint(0).varint(0).bytes, ArchiveError::Corrupt},
        {"string twice", Craft().strings({"a", "a"}).varint(0).varint(0).bytes, ArchiveError::Corrupt},
        {"overlong varint", Craft().raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}).bytes,
         ArchiveError::Corrupt},
        {"key out of range", Craft().strings({"root"}).varint(0).varint(1).varint(5).varint(archive::kNull).bytes,
         ArchiveError::Corrupt},
        {"unknown tag", Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({99}).bytes, ArchiveError::Corrupt},
        {"text out of range", Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({archive::kText, 4}).bytes,
         ArchiveError::Corrupt},
        {"object out of range",
         Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({archive::kObject, 0}).bytes,
         ArchiveError::Corrupt},
        {"array count beyond input",
         Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({archive::kArray}).varint(1ull << 40).bytes,
         ArchiveError::Corrupt},
        {"data past the end",
         Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({archive::kData, 9, 1}).bytes,
         ArchiveError::Corrupt},
        {"double cut short",
         Craft().strings({"root"}).varint(0).varint(1).varint(0).raw({archive::kDouble, 0, 0}).bytes,
         ArchiveError::Corrupt},
        {"unknown class", Craft().strings({"NoSuchRecord", "root"}).varint(1).varint(0).varint(0).varint(0).bytes,
         ArchiveError::UnknownClass},
        {"class that cannot be created",
         Craft().strings({"ArNeedsArgument"}).varint(1).varint(0).varint(0).varint(0).bytes,
         ArchiveError::UnknownClass},
        {"object that holds itself",
         Craft().strings({"ArBranch", "next", "root"}).varint(1).varint(0).varint(1).varint(1).raw(
             {archive::kObject, 0, 1, 2, archive::kObject, 0}).bytes,
         ArchiveError::Cycle},
        {"arrays too deep", tooDeep, ArchiveError::TooDeep},
        {"objects too deep", objectChain.bytes, ArchiveError::TooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode(c.bytes), code(c.expected));
    }
}

TEST(KeyedArchiver, UnknownClassNameInAWrittenArchive)
{
    Bytes bytes = archive(Value(Ref<Object>(role(1, "x"))));
    std::string text(bytes.begin(), bytes.end());
    std::size_t at = text.find("ArRole");
    ASSERT_NE(at, std::string::npos);
    // Changes the final "e", giving "ArRolX". The length stays the same, so the archive remains
    // well formed and only the class lookup can fail.
    bytes[at + 5] = 'X';
    EXPECT_EQ(errorCode(bytes), code(ArchiveError::UnknownClass));
}

TEST(KeyedArchiver, EveryTruncationIsAnError)
{
    Bytes full = archive(sampleRoot(), kSampleKey);
    // Ensures that the sample is large enough for the cuts to fall in many different places.
    ASSERT_GT(full.size(), 100u);
    // Stops one short of the full size, since the complete archive is valid. Just the domain is
    // compared, because a cut inside the header may give a different code from one further on.
    for (std::size_t n = 0; n < full.size(); ++n) {
        ErrorOr<Value> v = KeyedUnarchiver::unarchive(std::span(full.data(), n), kSampleKey);
        ASSERT_FALSE(v.ok()) << "cut at " << n;
        EXPECT_EQ(v.error().domain(), kArchiveErrorDomain);
    }
}

// Changed bytes may still form a valid archive; what matters is that each
// answer is an error or a value that archives again.
TEST(KeyedArchiver, ChangedBytesAndGarbageNeverCrash)
{
    Bytes full = archive(sampleRoot(), kSampleKey);
    std::size_t errors = 0;
    for (std::size_t i = 0; i < full.size(); ++i)
        for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
            // Starts again from the intact bytes, so exactly one byte differs each time.
            Bytes changed = full;
            changed[i] ^= flip;
            ErrorOr<Value> v = KeyedUnarchiver::unarchive(changed, kSampleKey);
            if (!v.ok()) {
                ++errors;
                continue;
            }
            EXPECT_TRUE(KeyedArchiver::archivedData(*v).ok()) << "byte " << i;
        }
    // Three changes are tried per byte, so more than a third of them must be noticed; a reader
    // that accepted nearly anything would fail here.
    EXPECT_GT(errors, full.size());

    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        Bytes garbage(rng() % 200);
        for (std::uint8_t& b : garbage)
            b = static_cast<std::uint8_t>(rng());
        // Random bytes lack the magic letters, so they are turned away at the header, the empty
        // ones included.
        EXPECT_EQ(errorCode(garbage), code(ArchiveError::NotAnArchive));
        // With a valid header in front, the same garbage gets past that check and reaches the
        // parsing of tables and values.
        Bytes headed = Craft().bytes;
        headed.insert(headed.end(), garbage.begin(), garbage.end());
        ErrorOr<Value> v = KeyedUnarchiver::unarchive(headed);
        if (v.ok()) {
            EXPECT_TRUE(KeyedArchiver::archivedData(*v).ok());
        }
    }
}

TEST(KeyedArchiver, ForeignFileIsNotAnArchive)
{
    std::filesystem::path dir = testing::sharedDir() / "testdata" / "JSONTestSuite";
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Twenty files are enough; the remaining entries are passed over without being read.
        if (!entry.is_regular_file() || files >= 20)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(errorCode(bytes), code(ArchiveError::NotAnArchive)) << entry.path();
        ++files;
    }
    // Fails when the folder holds no files, where the loop would have checked nothing.
    EXPECT_GT(files, 0);
}

// The other process prints what it reads; the printed form shows classes,
// every field, booleans, dates, null against missing keys, and sharing.
std::string runPeer(const std::string& mode, const std::filesystem::path& file, int& status)
{
    // The quotes keep a path with spaces as one argument when the shell splits the command.
    std::string command = std::string("'") + TOV_ARCHIVE_PEER + "' " + mode + " '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The status keeps the caller's -1 here, so a peer that could not be started does not pass for
    // a success.
    if (!pipe)
        return {};
    std::string out;
    char buf[4096];
    // Reads until fread returns 0, so the output is complete before the pipe is closed.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    // pclose waits for the peer and gives its wait status: 0 means a normal exit with code 0, but
    // other values are not the bare exit code.
    status = pclose(pipe);
    return out;
}

TEST(KeyedArchiver, AnotherProcessReadsWhatThisOneWrote)
{
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "LoginUser.archive";
    Bytes bytes = archive(sampleRoot(), kSampleKey);
    // The unnamed stream is flushed and closed at the end of this statement, before the peer opens
    // the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    int status = -1;
    std::string printed = runPeer("read", file, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed, dump(sampleRoot()) + "\n");
    // Equal dumps prove little if both leave something out, so these three lines check that the
    // print shows a null, omits a missing key and marks an object it reached before.
    EXPECT_NE(printed.find("U_Email: null"), std::string::npos);
    EXPECT_EQ(printed.find("U_Ext3"), std::string::npos);
    EXPECT_NE(printed.find("School: @"), std::string::npos);
}

TEST(KeyedArchiver, ThisProcessReadsWhatAnotherOneWrote)
{
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "peer.archive";
    int status = -1;
    runPeer("write", file, status);
    // The file is worth reading only if the peer succeeded, so the test stops here otherwise; what
    // the peer printed is ignored.
    ASSERT_EQ(status, 0);
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ErrorOr<Value> root = KeyedUnarchiver::unarchive(bytes, kSampleKey);
    ASSERT_TRUE(root.ok()) << root.error().description();
    EXPECT_EQ(dump(*root), dump(sampleRoot()));
    // The same content must give the same bytes in both processes, so nothing that varies between
    // runs, such as an address, may enter an archive.
    EXPECT_EQ(bytes, archive(sampleRoot(), kSampleKey));

    // A damaged copy is refused over there too.
    bytes.resize(bytes.size() / 2);
    // Overwrites the peer's file with its first half, which the peer then has to refuse.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string printed = runPeer("read", file, status);
    EXPECT_NE(status, 0);
    // The peer reports the error on standard output, the one stream popen captures here, as domain
    // and code.
    EXPECT_EQ(printed, "error tov.archive 3\n");
}

} // namespace
} // namespace tov::fd
