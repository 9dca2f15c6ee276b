// Test-mode queues and records.
#include "devserver/TestControl.h"

#include "devserver/ApiError.h"
#include "devserver/Envelope.h"
#include "foundation/Text.h"


namespace tov::devserver {

namespace {

// Both the largest delay a form may ask for and the time a hold lasts when it names none.
constexpr int kMaxDelayMs = 60000;

fd::Error badControl(std::string_view message)
{
    return apiError(ApiErrorCode::BadRequest, message);
}

// The form's integer `name` within [low, high], or `fallback` when absent.
fd::ErrorOr<int> formInteger(const std::vector<FormField>& form, std::string_view name, int low, int high,
                             int fallback)
{
    const std::string* text = findField(form, name);
    if (!text)
        return fallback;
    // Text that is no number and a number out of range fail alike: a delay of "60001" gives "bad
    // delay", while a form without the field gets the fallback.
    std::optional<std::int64_t> value = parseDecimal(*text, low, high);
    if (!value)
        return badControl("bad " + std::string(name));
    return static_cast<int>(*value);
}

// Read in both directions, by actionNamed() and faultActionName(), so each name and each action
// may stand here only once. A new action needs a row, or its name comes out empty.
constexpr std::pair<std::string_view, FaultAction> kActions[] = {
    {"normal", FaultAction::Normal},       {"empty", FaultAction::EmptyBody},
    {"html-error", FaultAction::HtmlError}, {"json-error", FaultAction::JsonError},
    {"close", FaultAction::CloseConnection}, {"body", FaultAction::Body},
    {"hold", FaultAction::Hold},
};

std::optional<FaultAction> actionNamed(std::string_view name)
{
    for (const auto& [text, action] : kActions) {
        if (text == name)
            return action;
    }
    return std::nullopt;
}

} // namespace

std::string_view faultActionName(FaultAction action)
{
    for (const auto& [text, each] : kActions) {
        if (each == action)
            return text;
    }
    return {};
}

// Only the method and a known action are required. Delay and status fall back to 0 and 200, and
// the content type and body keep the defaults of Fault when their fields are absent.
fd::ErrorOr<QueuedFault> faultFromForm(const std::vector<FormField>& form)
{
    const std::string* method = findField(form, "method");
    if (!method || method->empty())
        return badControl("method missing");
    const std::string* actionText = findField(form, "action");
    std::optional<FaultAction> action = actionText ? actionNamed(*actionText) : std::nullopt;
    if (!action)
        return badControl("unknown action");
    QueuedFault entry{*method, Fault{}};
    entry.fault.action = *action;
    int delay = TOV_TRY(formInteger(form, "delay", 0, kMaxDelayMs, 0));
    entry.fault.delayMs = delay;
    int status = TOV_TRY(formInteger(form, "status", 100, 599, 200));
    entry.fault.status = status;
    if (const std::string* contentType = findField(form, "contentType"))
        entry.fault.contentType = *contentType;
    if (const std::string* body = findField(form, "body"))
        entry.fault.body = *body;
    return entry;
}

// Each method has its own queue, used up in the order of arrival, so one entry affects one
// request.
void TestControl::queue(QueuedFault entry)
{
    std::lock_guard lock(mutex_);
    faults_[entry.method].push_back(std::move(entry.fault));
}

// Removes the next fault of the method, or returns nothing when none is queued. The emptied queue
// stays in the map, which is why both a missing and an empty one are tested.
std::optional<Fault> TestControl::take(const std::string& method)
{
    std::lock_guard lock(mutex_);
    auto it = faults_.find(method);
    if (it == faults_.end() || it->second.empty())
        return std::nullopt;
    Fault fault = std::move(it->second.front());
    it->second.pop_front();
    // Tickets number the holds across all methods, starting after the current count. Giving them
    // out under the lock lets release() know which holds were already taken, even if their threads
    // have not reached hold() yet.
    if (fault.action == FaultAction::Hold)
        fault.ticket = ++holdsTaken_;
    return fault;
}

// Waits until a release covers the ticket or the time runs out; a delay of 0 means the full 60000
// ms. The mutex is free during the wait, so other calls go on. Because the condition is tested
// first, a release that came between take() and hold() is not missed.
void TestControl::hold(const Fault& fault)
{
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::milliseconds(fault.delayMs > 0 ? fault.delayMs : kMaxDelayMs),
                       [&] { return holdsReleased_ >= fault.ticket; });
}

void TestControl::release()
{
    {
        std::lock_guard lock(mutex_);
        // Covers the holds taken so far and no later ones. With tickets 1 and 2 taken, this
        // becomes 2 and both go on, while a hold taken afterwards gets ticket 3 and waits for the
        // next release.
        holdsReleased_ = holdsTaken_;
    }
    // Notifying after the lock is dropped spares the woken threads from waiting for it at once.
    released_.notify_all();
}

void TestControl::record(RecordedRequest request)
{
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(request));
}

std::string TestControl::recordsJson() const
{
    // Recorded texts come from the wire as they were; keep the reply writable.
    auto text = [](std::string_view s) { return fd::Value(fd::text::repairUtf8(s)); };
    // Held while the records are turned into values, so that a request recorded meanwhile cannot
    // move the vector being read.
    std::lock_guard lock(mutex_);
    fd::ArrayBuilder records;
    for (const RecordedRequest& r : records_) {
        fd::ArrayBuilder params;
        for (const FormField& p : r.params)
            params.add(fd::Value::dictionary({{"name", text(p.name)}, {"value", text(p.value)}}));
        fd::ArrayBuilder parts;
        for (const RecordedPart& p : r.parts) {
            // A part without a file name is written as null, which keeps it distinct from one
            // whose name is empty.
            parts.add(fd::Value::dictionary({{"name", text(p.name)},
                                             {"filename", p.filename ? text(*p.filename) : fd::Value::null()},
                                             {"contentType", text(p.contentType)},
                                             {"size", static_cast<std::int64_t>(p.size)}}));
        }
        records.add(fd::Value::dictionary({{"verb", text(r.verb)},
                                           {"target", text(r.target)},
                                           {"contentType", text(r.contentType)},
                                           {"bodySize", static_cast<std::int64_t>(r.bodySize)},
                                           {"params", params.build()},
                                           {"parts", parts.build()},
                                           {"decodeError", text(r.decodeError)},
                                           {"body", text(r.body)}}));
    }
    return jsonText(records.build());
}

void TestControl::reset()
{
    {
        // The inner block ends the lock before release() takes the same mutex; holding it across
        // that call would deadlock. The hold counters are left alone on purpose: set back to 0,
        // they would leave a thread waiting with ticket 2 unreleased.
        std::lock_guard lock(mutex_);
        faults_.clear();
        records_.clear();
    }
    release();
}

} // namespace tov::devserver
