// The HTTP operation for JSON responses, and the library's JSON functions.
#pragma once

#include "http/operation/OpValueRequestOperation.h"

namespace tov {

// Through the JSON library of src/support/json (the one facility present).
fd::ErrorOr<fd::Value> jsonObjectFromData(std::span<const std::uint8_t> data);
fd::ErrorOr<std::vector<std::uint8_t>> jsonDataFromObject(const fd::Value& object);

class OpJSONRequestOperation : public OpValueRequestOperation {
public:
    static constexpr std::string_view kClassName = "OpJSONRequestOperation";
    using Success = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Value&)>;
    using Failure = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Error&,
                                       const fd::Value&)>;

    explicit OpJSONRequestOperation(net::URLRequest request);
    static fd::Ref<OpJSONRequestOperation> JSONRequestOperationWithRequest(net::URLRequest request, Success success,
                                                                           Failure failure);

    // A path ending in ".json", else an "Accept" naming one of the types.
    static bool canProcessRequest(const net::URLRequest& request);
    static OpContentTypeSet acceptableContentTypes();
    std::string_view settingsClassName() const override { return kClassName; }

    fd::Value responseJSON() const { return parsedValue(); }

protected:
    fd::ErrorOr<fd::Value> parse(std::span<const std::uint8_t> body) const override;
    const fd::Ref<dispatch::Queue>& processingQueue() const override;
};

} // namespace tov
