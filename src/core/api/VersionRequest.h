// Fetches the version document "/version.xml" from the API host for the
// version checks, as nested dictionaries (an element's text under "text").
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <functional>
#include <string>

namespace tov {

class VersionRequest : public fd::Object {
public:
    // The document, or the connection's error, or "请求超时！" (-1) when
    // the reply is no XML. Runs on a thread of its own.
    using Callback = std::function<void(const fd::ErrorOr<fd::Value>& document)>;
    static constexpr double kTimeout = 10.0;

    static fd::Ref<VersionRequest> Instance();
    // "http://<API host>/version.xml"
    static std::string versionUrl();

    // Sends the request; the callback is kept until it has run. A callback
    // bound to an object should hold it weakly and do nothing once it is gone.
    void Version(Callback callback);
};

} // namespace tov
