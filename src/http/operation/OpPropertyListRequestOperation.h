// The HTTP operation for property-list responses (the XML form; a binary
// list is a parse error).
#pragma once

#include "http/operation/OpValueRequestOperation.h"

namespace tov {

class OpPropertyListRequestOperation : public OpValueRequestOperation {
public:
    static constexpr std::string_view kClassName = "OpPropertyListRequestOperation";
    // The format found while parsing: 0 before, the XML or the binary format's number after.
    static constexpr std::uint32_t kPropertyListXMLFormat = 100;
    static constexpr std::uint32_t kPropertyListBinaryFormat = 200;
    using Success = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Value&)>;
    using Failure = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Error&,
                                       const fd::Value&)>;

    explicit OpPropertyListRequestOperation(net::URLRequest request);
    static fd::Ref<OpPropertyListRequestOperation> propertyListRequestOperationWithRequest(net::URLRequest request,
                                                                                          Success success,
                                                                                          Failure failure);

    // A path ending in ".plist", else an "Accept" naming the type.
    static bool canProcessRequest(const net::URLRequest& request);
    static OpContentTypeSet acceptableContentTypes();
    std::string_view settingsClassName() const override { return kClassName; }

    fd::Value responsePropertyList() const { return parsedValue(); }
    // Kept for callers; results are immutable values whatever it says.
    std::uint32_t propertyListReadOptions() const { return readOptions_; }
    void setPropertyListReadOptions(std::uint32_t options) { readOptions_ = options; }
    std::uint32_t propertyListFormat() const { return format_; }

protected:
    fd::ErrorOr<fd::Value> parse(std::span<const std::uint8_t> body) const override;
    const fd::Ref<dispatch::Queue>& processingQueue() const override;

private:
    std::uint32_t readOptions_ = 0;
    mutable std::uint32_t format_ = 0;
};

} // namespace tov
