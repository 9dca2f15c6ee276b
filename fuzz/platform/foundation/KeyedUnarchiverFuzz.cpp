// Fuzzes the keyed unarchiver. Whatever it accepts must archive again, and
// archiving what that reads back must give the same bytes.
// Seed archives are made with our own archiver (FuzzSeeds.h).
#include "FuzzSeeds.h"
#include "foundation/Coding.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Runtime.h"
#include "foundation/RuntimeDefinition.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tov::fd;

namespace {

// Defines no encode or decode methods of its own, unlike FzCoded, so the property table is what
// describes its fields. Through next, kids and value a node can hold other nodes, so the input can
// build shared or deeply linked graphs as well as plain trees.
class FzNode : public Object {
public:
    Value value;
    Ref<FzNode> next;
    std::vector<Ref<FzNode>> kids;
    bool flag = false;
    std::int32_t number = 0;
    std::string name;
    Date when;
    std::vector<std::uint8_t> blob;
    // Listed as ReadOnly in the table below, the one property here declared without write access.
    std::int64_t fixed = 3;
    TOV_OBJECT(FzNode, Object,
               prop("value", &FzNode::value),
               prop("next", &FzNode::next),
               prop("kids", &FzNode::kids),
               prop("flag", &FzNode::flag),
               prop("number", &FzNode::number),
               prop("name", &FzNode::name),
               prop("when", &FzNode::when),
               prop("blob", &FzNode::blob),
               prop("fixed", &FzNode::fixed, Access::ReadOnly))
};

TOV_DEFINE_OBJECT(FzNode);

class FzLeaf : public FzNode {
public:
    double weight = 0;
    // The table names "name" again although the field belongs to FzNode, so a leaf has that key
    // declared at two levels of its class chain.
    TOV_OBJECT(FzLeaf, FzNode, prop("weight", &FzLeaf::weight), prop("name", &FzLeaf::name))
};

TOV_DEFINE_OBJECT(FzLeaf);

class FzCoded : public Object, public Coding {
public:
    Value any;
    Ref<Object> object;
    bool on = false;
    std::int64_t count = 0;
    double ratio = 0;

    // Keys and value kinds must match those in initWithCoder: a field written under one key and
    // read under another would lose its value on the round trip.
    void encodeWithCoder(KeyedArchiver& c) const override
    {
        c.encodeObject(any, "a");
        c.encodeObject(Value(object), "o");
        c.encodeBool(on, "b");
        c.encodeInt64(count, "i");
        c.encodeDouble(ratio, "d");
    }
    void initWithCoder(KeyedUnarchiver& c) override
    {
        any = c.decodeObject("a");
        object = c.decodeObject("o").object();
        on = c.decodeBool("b");
        count = c.decodeInt64("i");
        ratio = c.decodeDouble("d");
    }
    TOV_OBJECT(FzCoded, Object)
};

TOV_DEFINE_OBJECT(FzCoded);

void writeSeeds()
{
    auto leaf = make<FzLeaf>();
    leaf->name = "leaf";
    leaf->weight = 1.5;
    leaf->blob = {0, 1, 2};
    auto node = make<FzNode>();
    node->value = Value::dictionary({{"k", Value::array({Value(1), Value::null(), Value("text")})}});
    node->next = leaf;
    // The same leaf is already held by next, so this seed has one object reached by two paths.
    node->kids = {leaf, make<FzNode>()};
    node->flag = true;
    node->number = -7;
    node->when = Date{1e9};
    auto coded = make<FzCoded>();
    // 2^63 is 9223372036854775808, one more than the largest signed 64-bit integer, so this seed
    // covers a number that only fits unsigned.
    coded->any = Value(std::uint64_t{1} << 63);
    coded->object = node;
    coded->on = true;
    coded->count = -1;
    coded->ratio = 0.5;
    const Value seeds[] = {
        Value(Ref<Object>(coded)),
        Value(Ref<Object>(node)),
        Value::array({Value(true), Value(2.5), Value(Date{0}), Value::data(std::string_view("ab"))}),
        Value("just text"),
    };
    // Counts only the archives that were made, so seed names stay consecutive when one value fails
    // to archive.
    int n = 0;
    for (const Value& v : seeds) {
        ErrorOr<std::vector<std::uint8_t>> bytes = KeyedArchiver::archivedData(v);
        if (bytes)
            tov::fuzz::writeSeed("seed" + std::to_string(n++), *bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (tov::fuzz::seedsWanted())
        writeSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ErrorOr<Value> first = KeyedUnarchiver::unarchive(std::span(data, size));
    if (!first)
        return 0;
    // The input is not compared with this archive, since different bytes may describe the same
    // value. The comparison starts from our own output: first gives again, again gives second, and
    // second must give the same bytes as again.
    ErrorOr<std::vector<std::uint8_t>> again = KeyedArchiver::archivedData(*first);
    if (!again) {
        std::fprintf(stderr, "accepted input does not archive again: %s\n", again.error().description().c_str());
        std::abort();
    }
    ErrorOr<Value> second = KeyedUnarchiver::unarchive(*again);
    if (!second)
        std::abort();
    ErrorOr<std::vector<std::uint8_t>> third = KeyedArchiver::archivedData(*second);
    if (!third || *third != *again)
        std::abort();
    return 0;
}
