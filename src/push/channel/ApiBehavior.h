// The record of one REST result: the request id and error code of the reply,
// and an action code by the kit's method name.
#pragma once

#include "push/channel/Behavior.h"

#include <optional>
#include <string>

namespace tov {

class ApiBehavior : public Behavior {
public:
    // "020101" bind, "020301" unbind, "020401" set_tag, "020501" del_tag, else "029901".
    static std::string actionNameForMethod(std::string_view method);

    // "method", "request_id" and "err_code".
    void initWithDictionary(const fd::Value& dictionary) override;
    void initByCache(const fd::Value& stored) override;
    fd::Value toDictionary() const override;

    std::optional<std::string> requestId;
    std::optional<std::string> errorCode;

    std::string className() const override { return "ApiBehavior"; }
};

} // namespace tov
