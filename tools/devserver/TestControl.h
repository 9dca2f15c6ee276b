// The test mode's state: replies and faults queued per method, and a record
// of every call the endpoint received. Shared by the request threads.
#pragma once

#include "devserver/FormDecoding.h"
#include "foundation/Error.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::devserver {

enum class FaultAction {
    Normal,          // answer as usual (after the delay)
    EmptyBody,       // status 200, no body
    HtmlError,       // status 500 with an HTML error page
    JsonError,       // status 500 with a JSON body (the given one, else an error envelope)
    CloseConnection, // close the connection without a reply
    Body,            // the given body, status and content type
    Hold,            // answer as usual once released (or after the delay, at most)
};

// The action's name in the control form.
std::string_view faultActionName(FaultAction action);

struct Fault {
    FaultAction action = FaultAction::Normal;
    int delayMs = 0;
    int status = 200;
    std::string contentType;
    std::string body;
    // For "hold": the call's place among the held ones, given when it is taken.
    std::uint64_t ticket = 0;
};

struct RecordedPart {
    std::string name;
    std::optional<std::string> filename;
    std::string contentType;
    std::size_t size = 0;
};

struct RecordedRequest {
    std::string verb;
    std::string target;
    std::string contentType;
    std::size_t bodySize = 0;
    std::vector<FormField> params;
    std::vector<RecordedPart> parts;
    // Why the call could not be read, or "".
    std::string decodeError;
    // The body as sent, for the push-channel calls only (API bodies may be
    // large files).
    std::string body;
};

// Reads a fault from the control form: "method" (required), "action"
// (normal, empty, html-error, json-error, close, body, hold), "delay" (ms, 0 to
// 60000; for "hold" the longest wait for a release, 60000 when 0), and for "body": "body", "status" (100 to 599, default 200),
// "contentType" (default JSON); "json-error" takes an optional "body".
struct QueuedFault {
    std::string method;
    Fault fault;
};
fd::ErrorOr<QueuedFault> faultFromForm(const std::vector<FormField>& form);

class TestControl {
public:
    void queue(QueuedFault entry);
    // The oldest fault queued for the method, removed from the queue.
    std::optional<Fault> take(const std::string& method);
    void record(RecordedRequest request);
    // The records as a JSON array, oldest first.
    std::string recordsJson() const;
    // Parks the calling request thread until a release() or reset() after
    // its fault was taken, or the bound.
    void hold(const Fault& fault);
    // Lets every call whose hold was taken so far go on.
    void release();
    void reset();

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t holdsTaken_ = 0;
    std::uint64_t holdsReleased_ = 0;
    std::map<std::string, std::deque<Fault>, std::less<>> faults_;
    std::vector<RecordedRequest> records_;
};

} // namespace tov::devserver
