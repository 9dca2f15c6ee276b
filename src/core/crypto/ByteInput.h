// Bytes handed to a helper either as data or as text (taken as its UTF-8
// bytes), as the cipher, HMAC and digest helpers accept both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class ByteInput {
public:
    ByteInput() = default;
    ByteInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    ByteInput(std::string_view text) : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
    ByteInput(const std::string& text) : ByteInput(std::string_view(text)) {}
    ByteInput(const char* text) : ByteInput(std::string_view(text)) {}

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace tov
