// A small streaming JSON writer for the server's replies: members come out in
// the order they are written, texts as UTF-8 with the required escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The next value becomes this member of the enclosing object.
    JsonWriter& key(std::string_view name);

    // Ill-formed UTF-8 is written with U+FFFD in its place.
    JsonWriter& string(std::string_view text);
    JsonWriter& number(std::int64_t n);
    JsonWriter& boolean(bool b);
    JsonWriter& null();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void writeEscaped(std::string_view text);

    std::string out_;
    // One entry per open container: whether it still has no member.
    std::vector<bool> empty_;
    bool afterKey_ = false;
};

} // namespace tov::devserver
