// Reading analytics uploads, and the endpoint's handler.
#include "devserver/AnalyticsCollector.h"

#include "devserver/ApiError.h"
#include "devserver/DevServer.h"
#include "devserver/Envelope.h"
#include "devserver/Gunzip.h"
#include "devserver/RequestLog.h"
#include "foundation/JsonSerialization.h"

#include <httplib.h>


namespace tov::devserver {

namespace {

// Only the presence of these keys in "he" is tested, so a value of an unexpected type still
// passes.
constexpr std::string_view kHeaderKeys[] = {"t", "op", "d", "wl", "c", "a", "n", "o", "l", "m", "k",
                                            "i", "h", "w", "v", "gl", "s", "cl", "ad", "vd", "sq", "ss"};
constexpr std::string_view kLogArrays[] = {"pr", "ev", "ex"};

fd::Error badUpload(std::string_view why)
{
    return apiError(ApiErrorCode::BadBody, why);
}

} // namespace

fd::ErrorOr<fd::Value> readAnalyticsUpload(std::string_view body)
{
    // A gunzip failure returns from here with its own error. The size limit applies to the
    // inflated text, not to the body as received.
    std::string json = TOV_TRY(
        gunzipUpload({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, kMaxAnalyticsUploadBytes, "upload"));
    fd::ErrorOr<fd::Value> document = fd::JsonSerialization::parse(json);
    // A parse failure and valid JSON of another type, such as a bare array, get the same message;
    // the parser's own error is dropped.
    if (!document || !document->isDictionary())
        return badUpload("not a JSON object");
    const fd::Value& header = (*document)["he"];
    if (!header.isDictionary())
        return badUpload("no header");
    for (std::string_view key : kHeaderKeys) {
        // The first missing key in table order ends the check: a header lacking both "op" and "wl"
        // is refused for "op" alone.
        if (!header.contains(key))
            return badUpload("header without \"" + std::string(key) + "\"");
    }
    for (std::string_view key : kLogArrays) {
        // An empty array passes, so an upload may carry no entries at all.
        if (!(*document)[key].isArray())
            return badUpload("no \"" + std::string(key) + "\" array");
    }
    return document;
}

void AnalyticsUploads::add(fd::Value upload)
{
    std::lock_guard lock(mutex_);
    uploads_.push_back(std::move(upload));
}

std::string AnalyticsUploads::json() const
{
    // Held until the text is built, so a concurrent add() or reset() cannot change the list
    // midway.
    std::lock_guard lock(mutex_);
    return jsonText(fd::Value::array(uploads_));
}

void AnalyticsUploads::reset()
{
    std::lock_guard lock(mutex_);
    uploads_.clear();
}

void DevServer::handleAnalyticsUpload(const httplib::Request& request, httplib::Response& response)
{
    const std::string summary = request.method + " " + request.path;
    if (options_.testMode) {
        // Recorded before the fault and the body checks, so refused uploads are recorded too, with
        // their size as received.
        testControl_.record(RecordedRequest{request.method, request.target, {}, request.body.size(), {}, {}, {}, {}});
        std::optional<Fault> fault = testControl_.take(kAnalyticsFaultName);
        // When applyFault returns false, the upload goes on to normal handling.
        if (fault && applyFault(*fault, request, response)) {
            logLine(summary + " -> injected fault");
            return;
        }
    }
    fd::ErrorOr<fd::Value> upload = readAnalyticsUpload(request.body);
    if (!upload) {
        response.status = 400;
        response.set_content(upload.error().localizedDescription() + "\n", "text/plain; charset=utf-8");
        logLine(summary + " -> 400 " + upload.error().localizedDescription());
        return;
    }
    // Built before the upload is moved from below; one session, three events and no exceptions
    // give " (1 sessions, 3 events, 0 exceptions)".
    const std::string counts = " (" + std::to_string((*upload)["pr"].size()) + " sessions, " +
                               std::to_string((*upload)["ev"].size()) + " events, " +
                               std::to_string((*upload)["ex"].size()) + " exceptions)";
    if (options_.testMode)
        analyticsUploads_.add(std::move(*upload));
    response.status = 200;
    logLine(summary + " -> 200" + counts);
}

} // namespace tov::devserver
