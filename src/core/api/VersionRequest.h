// Fetches the version document "/version.xml" from the API host for the
// version checks, as nested dictionaries (an element's text under "text"),
// and reads it for the launch check and the More tab's.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

    // What the version document says of the newest release; nothing when an
    // element is of another kind (a missing one reads as empty).
    struct VersionInfo {
        std::string versionCode;
        std::string downloadUrl;
        std::string updateLog;
        // The update is forced.
        bool update = false;
    };
    static std::optional<VersionInfo> readVersionDocument(const fd::Value& document);
    // Dotted numbers compared part by part ("1.10" is newer than "1.9").
    static bool isNewerVersion(std::string_view candidate, std::string_view running);
    // The platform's text-to-boolean reading.
    static bool textBoolValue(std::string_view text);
    // The address a download URL opens: "http://" before a bare address, an
    // http or https address as it is, nothing for any other scheme.
    static std::optional<std::string> downloadAddress(std::string_view url);
    // Opens the download address the user chose to follow (main thread):
    // only http or https on the API's own host, so that the document cannot
    // send the user elsewhere. A refused or missing address is logged and
    // said in a message box: the alert has closed, and without a word the
    // user would stay on this version unknowing.
    static void openDownload(const std::optional<std::string>& url);
};

} // namespace tov
