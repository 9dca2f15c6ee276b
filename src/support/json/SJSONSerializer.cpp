// The small JSON writer.
#include "support/json/SJSONSerializer.h"

#include "foundation/Text.h"
#include "support/json/JSONDecoder.h"
#include "support/json/JXErrors.h"

#include <cmath>
#include <string_view>

namespace tov {

namespace {

// The limit is spelled out in the text, so a change to kJXMaximumDepth needs a change here too.
constexpr const char* kTooDeep = "Arrays and objects are nested more than 1024 levels deep.";

fd::Error serializerError(std::string_view description)
{
    return fd::Error::withDescription(kSJSONSerializerErrorDomain, -1, description);
}

void append(SJSONData& out, std::string_view s)
{
    out.insert(out.end(), s.begin(), s.end());
}

SJSONData bytesOf(std::string_view s)
{
    return SJSONData(s.begin(), s.end());
}

// Gives null both for a value that is no object and for an object without the interface. The
// pointer is borrowed: it holds only as long as the object lives.
const SJSONDataRepresenting* selfWriting(const fd::Value& v)
{
    return v.isObject() ? dynamic_cast<const SJSONDataRepresenting*>(v.object().get()) : nullptr;
}

} // namespace

// Counts one level of collections while it is written.
class SJSONSerializer::Nesting {
public:
    // The count goes up before tooDeep() is asked and comes down in the destructor, so the early
    // returns from TOV_TRY restore it too.
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    // A copy would count down a second time for one count up.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // A collection at exactly the maximum depth is still written; the next one inside it is
    // refused.
    bool tooDeep() const { return depth_ > kJXMaximumDepth; }

private:
    int& depth_;
};

fd::Ref<SJSONSerializer> SJSONSerializer::serializer()
{
    return fd::make<SJSONSerializer>();
}

bool SJSONSerializer::isValidJSONObject(const fd::Value& object) const
{
    switch (object.kind()) {
    case fd::Kind::Null:
    case fd::Kind::Bool:
    case fd::Kind::Int:
    case fd::Kind::UInt:
    case fd::Kind::Double:
    case fd::Kind::Text:
    case fd::Kind::Array:
    case fd::Kind::Dictionary:
    case fd::Kind::Data: return true;
    case fd::Kind::Object: return selfWriting(object) != nullptr;
    default: return false;
    }
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeObject(const fd::Value& object)
{
    // Counts frames of this method, scalars included, unlike depth_, which counts collections:
    // writing [1] takes objectCalls_ to 2 but depth_ only to 1. The count is what tells the
    // outermost call apart below.
    Nesting call(objectCalls_);
    fd::ErrorOr<SJSONData> result = SJSONData();
    switch (object.kind()) {
    case fd::Kind::Null: result = serializeNull(object); break;
    case fd::Kind::Bool:
    case fd::Kind::Int:
    case fd::Kind::UInt:
    case fd::Kind::Double: result = serializeNumber(object); break;
    case fd::Kind::Text: result = serializeString(object); break;
    case fd::Kind::Array: result = serializeArray(object); break;
    case fd::Kind::Dictionary: result = serializeDictionary(object); break;
    case fd::Kind::Data: {
        auto bytes = object.bytes();
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Bytes that are no UTF-8 text make no string: "" is written.
        result = serializeString(fd::text::isValidUtf8(text) ? fd::Value(text) : fd::Value());
        break;
    }
    default:
        // The object's own bytes are passed on as they are, with no quoting or escaping added.
        if (const SJSONDataRepresenting* self = selfWriting(object))
            return self->JSONDataRepresentation();
        // This message reaches the caller only when the unsupported value is the outermost one.
        // Inside a collection the error passes up through TOV_TRY, and the outermost call replaces
        // it with a description of the whole collection.
        return serializerError("Cannot serialize data of type '" + jxClassName(object) + "'");
    }
    // Each enclosing object replaces the message with its own, so only the
    // outermost one describes itself: describing every level of a deep
    // failure would cost the cube of its depth.
    if (!result && objectCalls_ > 1)
        return result;
    if (!result)
        return serializerError("Could not serialize object '" + object.description() + "'");
    return result;
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeNull(const fd::Value&)
{
    return bytesOf("null");
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeNumber(const fd::Value& number)
{
    if (number.isBool())
        return bytesOf(number.asBool() ? "true" : "false");
    // JSON has no form for NaN or infinity. This also keeps them away from the integer conversion
    // below, which is undefined for them.
    if (number.isDouble() && !std::isfinite(number.asDouble()))
        return serializerError("Could not serialize object '" + number.description() + "'");
    // A whole double (a time in milliseconds) prints as its digits, never
    // in the exponent form the shortest text may take ("1e+12").
    constexpr double kExactWholeLimit = 9007199254740992.0; // 2^53
    // Up to this limit a whole double converts to a 64-bit integer without loss: 1e12 prints as
    // 1000000000000, and -0.0 as 0. 1.5 fails the trunc test and 2^60 the limit, so both take the
    // general form below. Integer kinds fail isDouble() and never print from the rounded double.
    if (const double d = number.asDouble(); number.isDouble() && d == std::trunc(d) && std::fabs(d) <= kExactWholeLimit)
        return bytesOf(std::to_string(static_cast<std::int64_t>(d)));
    return bytesOf(number.stringValue());
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeString(const fd::Value& string)
{
    std::string_view text = string.text();
    SJSONData out;
    // Dictionary keys come here directly, so this test covers them as well: a malformed key is
    // written as "" and its value is kept.
    if (!fd::text::isValidUtf8(text)) {
        append(out, "\"\"");
        return out;
    }
    out.reserve(text.size() * 2 + 2);
    out.push_back('"');
    // The bytes are read as unsigned so that those of multi-byte characters, 0x80 and up, do not
    // turn negative and pass the control character test below.
    for (unsigned char c : text) {
        switch (c) {
        case '\b': append(out, "\\b"); continue;
        case '\t': append(out, "\\t"); continue;
        case '\n': append(out, "\\n"); continue;
        case '\f': append(out, "\\f"); continue;
        case '\r': append(out, "\\r"); continue;
        case '"': append(out, "\\\""); continue;
        case '\\': append(out, "\\\\"); continue;
        case '/':
            append(out, (options_ & kSJSONSerializerOptionEscapeSlash) ? "\\/" : "/");
            continue;
        default: break;
        }
        if (c < 0x20) {
            // Raw control characters would make the text invalid JSON.
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            append(out, std::string_view(escape, sizeof escape));
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeArray(const fd::Value& array)
{
    Nesting level(depth_);
    if (level.tooDeep())
        return serializerError(kTooDeep);
    SJSONData out{'['};
    bool first = true;
    for (const fd::Value& item : array.items()) {
        // Members go back through the virtual serializeObject, so a subclass's conversion applies
        // at each level. The first member that fails ends the array, and what was built so far is
        // dropped.
        auto member = TOV_TRY(serializeObject(item));
        if (!first)
            out.push_back(',');
        first = false;
        out.insert(out.end(), member.begin(), member.end());
    }
    out.push_back(']');
    return out;
}

fd::ErrorOr<SJSONData> SJSONSerializer::serializeDictionary(const fd::Value& dictionary)
{
    Nesting level(depth_);
    if (level.tooDeep())
        return serializerError(kTooDeep);
    SJSONData out{'{'};
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const fd::DictEntry& e = dictionary.entryAt(i);
        // Keys bypass serializeObject, so a subclass that converts values there does not see them.
        auto key = TOV_TRY(serializeString(e.key));
        auto value = TOV_TRY(serializeObject(e.value));
        // Entries are written in the order entryAt gives them, with a comma before each but the
        // first.
        if (i)
            out.push_back(',');
        out.insert(out.end(), key.begin(), key.end());
        out.push_back(':');
        out.insert(out.end(), value.begin(), value.end());
    }
    out.push_back('}');
    return out;
}

} // namespace tov
