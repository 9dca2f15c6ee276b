// JSON text output.
#include "devserver/JsonWriter.h"

#include "foundation/Text.h"

namespace tov::devserver {

// Builds JSON text by appending to one string, with commas placed by beforeValue. Each value and
// key calls it before writing; the stack in empty_ tells whether the innermost container needs a
// comma, and afterKey_ keeps one from landing between a key and its value. Begin and end calls
// must pair up, since the end calls pop that stack unchecked.
void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // A value outside any container gets no comma.
    if (!empty_.empty()) {
        if (!empty_.back())
            out_ += ',';
        empty_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    out_ += '{';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    // No beforeValue here: the parent's entry was already updated when this object began.
    out_ += '}';
    empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    out_ += '[';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    out_ += ']';
    empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    beforeValue();
    writeEscaped(name);
    out_ += ':';
    // The comma, if due, came before the key, so the value's own beforeValue must add none.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text)
{
    beforeValue();
    writeEscaped(text);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t n)
{
    beforeValue();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool b)
{
    beforeValue();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    out_ += "null";
    return *this;
}

void JsonWriter::writeEscaped(std::string_view text)
{
    // Declared outside the if because text then views it throughout the loop.
    std::string repaired;
    if (!fd::text::isValidUtf8(text)) {
        repaired = fd::text::repairUtf8(text);
        text = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the control
        // character test below.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
            if (c < 0x20) {
                out_ += "\\u00";
                out_ += kHex[c >> 4];
                out_ += kHex[c & 15];
            } else {
                out_ += ch;
            }
        }
    }
    out_ += '"';
}

} // namespace tov::devserver
