// Bytes handed between a TcpSocket and its owner without copying: writes take
// a shared byte vector as it is (it must not change while queued); a read
// hands back a view that keeps its buffer alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

using TcpBytes = std::vector<std::uint8_t>;

class TcpData {
public:
    TcpData() = default;
    // A view of `length` bytes at `offset` of `owner`.
    TcpData(std::shared_ptr<const TcpBytes> owner, std::size_t offset, std::size_t length)
        : owner_(std::move(owner)), offset_(offset), length_(length)
    {
    }

    const std::uint8_t* data() const { return owner_ ? owner_->data() + offset_ : nullptr; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data(), length_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data()), length_}; }
    std::string string() const { return std::string(text()); }

private:
    std::shared_ptr<const TcpBytes> owner_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

// A new shared byte vector holding the text's bytes.
inline std::shared_ptr<const TcpBytes> makeTcpBytes(std::string_view text)
{
    return std::make_shared<const TcpBytes>(text.begin(), text.end());
}

} // namespace tov
