// Signature, encodings, the shared HUD and the error gate.
#include "core/api/QandeliOSUtil.h"

#include "core/crypto/Base64Codec.h"
#include "core/crypto/NSStringMyExtensions.h"
#include "dispatch/Clock.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "model/BaseErrorResponse.h"
#include "network/URLRequest.h"
#include "security/Hmac.h"
#include "security/Random.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tov {

namespace {

constexpr double kTextSeconds = 2;
constexpr double kWindowLoadingSeconds = 3;
constexpr double kViewLoadingSeconds = 10;

// ---- Encoding ---------------------------------------------------------------

bool occursIn(std::string_view haystack, std::string_view boundary)
{
    return haystack.find(boundary) != std::string_view::npos;
}

bool boundaryIsFree(std::string_view boundary, const QandelTextParams& texts, const QandelFileParams& files)
{
    for (const auto& [name, value] : texts)
        if (occursIn(name, boundary) || occursIn(value, boundary))
            return false;
    for (const auto& [name, file] : files) {
        if (occursIn(name, boundary))
            return false;
        if (!file)
            continue;
        std::string_view data(reinterpret_cast<const char*>(file->data.data()), file->data.size());
        if (occursIn(file->name, boundary) || occursIn(data, boundary))
            return false;
    }
    return true;
}

std::string randomBoundary()
{
    std::uint8_t bytes[16] = {};
    (void)sec::randomBytes(bytes);
    std::string out = "tov";
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// A fresh boundary for every body; drawn again in the unlikely case it occurs in a part.
std::string chooseBoundary(const QandelTextParams& texts, const QandelFileParams& files)
{
    for (;;) {
        std::string boundary = randomBoundary();
        if (boundaryIsFree(boundary, texts, files))
            return boundary;
    }
}

// ---- The shared HUD ---------------------------------------------------------

// What a show puts up: a message keeps its time; a loading indicator and a
// notice give way to one. A warning keeps its time against messages too.
enum class Shown { Message, Indicator, Notice, Warning };

// The one overlay, and what keeps a message on screen for its time: a
// list's reload right after "发表成功" would otherwise replace it with its
// loading indicator, hide it when its page arrives, cover it with its
// "已无更多数据", or the next reply would dismiss the status HUD showing it.
struct SharedHUD {
    fd::Ref<HUDOverlay> overlay;
    // The message shows in the status HUD (no overlay then).
    bool inStatusHUD = false;
    // Where it shows: an overlay of a presenter replaced since is none of ours.
    std::weak_ptr<HUDPresenter> presenter;
    // While a message shows: when its time is up.
    dispatch::Nanos messageEnds = -dispatch::kForeverNanos;
    // The message is a warning: a message asked for meanwhile waits too.
    bool holds = false;
    // What was asked for meanwhile, shown when the message goes: a warning
    // first, then the rest (a loading indicator, a notice, or a message
    // that waits for a warning).
    struct Waiting {
        fd::Weak<fd::Object> view;
        bool onView = false;
        Shown shown = Shown::Indicator;
        std::string text;
        double seconds = 0;
        // An indicator's time runs while it waits: it ends then.
        dispatch::Nanos ends = 0;
    };
    std::deque<Waiting> warnings;
    std::optional<Waiting> waiting;
};

SharedHUD& sharedHUD()
{
    static SharedHUD hud;
    return hud;
}

bool messageShows()
{
    const SharedHUD& hud = sharedHUD();
    return (hud.overlay || hud.inStatusHUD) && dispatch::Clock::nowNanos() < hud.messageEnds &&
           hud.presenter.lock() == HUDPresenter::current();
}

// Ends what shows for what comes next; the status HUD stays up when the
// next is shown there too (it changes in place).
void replaceShown(bool nextInStatusHUD)
{
    SharedHUD& hud = sharedHUD();
    hud.waiting.reset();
    hud.messageEnds = -dispatch::kForeverNanos;
    hud.holds = false;
    if (hud.overlay) {
        hud.overlay->hide(Animated::Yes);
        hud.overlay.reset();
    }
    if (std::exchange(hud.inStatusHUD, false) && !nextInStatusHUD) {
        if (const std::shared_ptr<HUDPresenter> presenter = hud.presenter.lock())
            presenter->dismissStatusHUD();
    }
}

void presentShared(const fd::Ref<fd::Object>& view, Shown shown, std::string_view text, double seconds)
{
    replaceShown(false);
    const std::shared_ptr<HUDPresenter> presenter = HUDPresenter::current();
    fd::Ref<HUDOverlay> overlay = presenter->makeOverlay(view);
    if (!overlay)
        return;
    overlay->show(Animated::Yes);
    overlay->setMode(shown == Shown::Indicator ? HUDMode::Indeterminate : HUDMode::Text);
    overlay->setLabelText(std::string(text));
    overlay->hide(Animated::Yes, seconds);
    SharedHUD& hud = sharedHUD();
    hud.overlay = std::move(overlay);
    hud.presenter = presenter;
    if (shown == Shown::Message || shown == Shown::Warning)
        hud.messageEnds = dispatch::Clock::deadlineNanosAfter(seconds);
    hud.holds = shown == Shown::Warning;
}

void showWaiting();

// Shows what waits once the message that shows now goes.
void showWaitingAfterMessage()
{
    dispatch::Queue::main()->after(dispatch::toSeconds(sharedHUD().messageEnds - dispatch::Clock::nowNanos()),
                                   [] { showWaiting(); });
}

void waitForMessage(SharedHUD::Waiting waiting)
{
    SharedHUD& hud = sharedHUD();
    if (waiting.shown == Shown::Warning)
        hud.warnings.push_back(std::move(waiting));
    else
        hud.waiting = std::move(waiting);
    showWaitingAfterMessage();
}

// What waited for a message: the warnings first, the rest then waiting for
// them; an indicator for the rest of its own time, the others for their whole time.
void showWaiting()
{
    SharedHUD& hud = sharedHUD();
    if (hud.warnings.empty() && !hud.waiting)
        return;
    if (messageShows()) {
        showWaitingAfterMessage(); // a warning waits out a message shown since it came
        return;
    }
    SharedHUD::Waiting waiting;
    if (!hud.warnings.empty()) {
        waiting = std::move(hud.warnings.front());
        hud.warnings.pop_front();
    } else {
        waiting = *std::exchange(hud.waiting, std::nullopt);
    }
    if (hud.presenter.lock() != HUDPresenter::current())
        return;
    const fd::Ref<fd::Object> view = waiting.view.lock();
    const dispatch::Nanos now = dispatch::Clock::nowNanos();
    const bool indicator = waiting.shown == Shown::Indicator;
    if ((waiting.onView && !view) || (indicator && waiting.ends <= now))
        return;
    std::optional<SharedHUD::Waiting> behind = std::exchange(hud.waiting, std::nullopt);
    presentShared(view, waiting.shown, waiting.text,
                  indicator ? dispatch::toSeconds(waiting.ends - now) : waiting.seconds);
    hud.waiting = std::move(behind);
    if (!hud.warnings.empty() || hud.waiting)
        showWaitingAfterMessage();
}

void showShared(const fd::Ref<fd::Object>& view, Shown shown, std::string_view text, double seconds)
{
    TOV_ASSERT_MAIN();
    if (!messageShows() || (shown == Shown::Message && !sharedHUD().holds)) {
        presentShared(view, shown, text, seconds);
        return;
    }
    const dispatch::Nanos ends = dispatch::addNanos(dispatch::Clock::nowNanos(), dispatch::toNanos(seconds));
    waitForMessage({view, view != nullptr, shown, std::string(text), seconds, ends});
}

// ---- The gate -----------------------------------------------------------------

// The phone compared envelope codes as numbers; text and null never match.
bool isNumber(const fd::Value& v, double expected)
{
    return v.isNumber() && v.doubleValue() == expected;
}

std::string messageText(const fd::Value& message)
{
    if (message.isNilOrNull())
        return {};
    return message.stringValue();
}

bool gate(const fd::Ref<fd::Object>& reply, const fd::Ref<fd::Object>& view, bool onKeyWindow)
{
    TOV_ASSERT_MAIN();
    auto envelope = std::dynamic_pointer_cast<BaseErrorResponse>(reply);
    if (!envelope)
        return false;
    const fd::Value none;
    const fd::Value& errCode = envelope->Error ? envelope->Error->ErrCode : none;
    const fd::Value& subCode = envelope->Error ? envelope->Error->SubCode : none;
    const fd::Value& errMsg = envelope->Error ? envelope->Error->ErrMsg : none;
    if (!isNumber(errCode, 0)) {
        if (isNumber(errCode, 1))
            fd::logWarning("接口错误：%s", errMsg.description().c_str());
        else if (isNumber(errCode, -1))
            fd::logWarning("Session失效：%s", errMsg.description().c_str());
        return false;
    }
    auto show = [&] {
        if (onKeyWindow)
            QandeliOSUtil::showTextHUD(messageText(errMsg));
        else
            QandeliOSUtil::showTextHUD(messageText(errMsg), view);
    };
    if (isNumber(subCode, 0))
        return true;
    if (isNumber(subCode, 1)) {
        show();
        return true;
    }
    if (isNumber(subCode, 3))
        show();
    return false;
}

} // namespace

void QandeliOSUtil::sign(QandelTextParams& params, std::string_view appSecret)
{
    std::vector<const QandelTextParams::value_type*> entries;
    entries.reserve(params.size());
    for (const auto& entry : params)
        if (entry.first != "sign")
            entries.push_back(&entry);
    // Byte order first (the map's), so names equal but for case keep it.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return fd::text::caseInsensitiveCompare(a->first, b->first) < 0;
    });
    std::string text(appSecret);
    for (const auto* entry : entries) {
        if (entry->second.empty())
            continue;
        text += entry->first;
        text += entry->second;
    }
    text += appSecret;
    params["sign"] = MD5EncodedString(text);
}

namespace {
// One escaped "name=value" pair, after an "&" when the query has some already.
void appendQueryPair(std::string& out, std::string_view name, std::string_view value)
{
    if (!out.empty())
        out += '&';
    out += fd::text::percentEscape(name, fd::text::kUrlQueryValueAllowed);
    out += '=';
    out += fd::text::percentEscape(value, fd::text::kUrlQueryValueAllowed);
}
} // namespace

std::string QandeliOSUtil::queryText(const QandelTextParams& params)
{
    std::string out;
    for (const auto& [name, value] : params)
        appendQueryPair(out, name, value);
    return out;
}

void QandeliOSUtil::setMultipartPostBody(net::URLRequest& request, const QandelTextParams& reqParams,
                                         const QandelFileParams& attachs)
{
    const std::string boundary = chooseBoundary(reqParams, attachs);
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    std::string body = "--" + boundary + "\r\n";
    for (const auto& [name, value] : reqParams)
        setString(value, name, body, boundary);
    for (const auto& [name, file] : attachs)
        if (file)
            setData(*file, name, body, boundary);
    body += "--" + boundary + "--\r\n";
    request.setHTTPBody(body);
}

void QandeliOSUtil::setString(std::string_view value, std::string_view field, std::string& requestData,
                              std::string_view requestBoundary)
{
    requestData +=
        "Content-Disposition: form-data; name=\"" + fd::text::escapeQuotedParameterName(field) + "\"\r\n\r\n";
    requestData += value;
    requestData += "\r\n--";
    requestData += requestBoundary;
    requestData += "\r\n";
}

void QandeliOSUtil::setData(const QandelAttachment& attachment, std::string_view field, std::string& requestData,
                            std::string_view requestBoundary)
{
    requestData += "Content-Disposition: form-data; name=\"" + fd::text::escapeQuotedParameterName(field) +
                   "\"; filename=\"" + fd::text::escapeQuotedParameterName(attachment.name) + "\"\r\n";
    requestData += "Content-Type: application/octet-stream\r\n\r\n";
    requestData.append(reinterpret_cast<const char*>(attachment.data.data()), attachment.data.size());
    requestData += "\r\n--";
    requestData += requestBoundary;
    requestData += "\r\n";
}

std::string QandeliOSUtil::GetHTTPMethodFromEnum(HTTPVerb code)
{
    switch (code) {
    case HTTPVerb::GET: return "GET";
    case HTTPVerb::POST: return "POST";
    }
    return {};
}

std::string QandeliOSUtil::MD5EncodedString(std::string_view text)
{
    return fd::text::asciiUppercase(NSStringMyExtensions::md5(text));
}

std::vector<std::uint8_t> QandeliOSUtil::HMACSHA1EncodedDataWithKey(std::string_view bytes, std::string_view key)
{
    return sec::hmac(sec::DigestAlgorithm::SHA1, key, bytes);
}

std::string QandeliOSUtil::base64EncodedString(std::span<const std::uint8_t> bytes)
{
    return Base64Codec::stringByEncodingData(bytes).value_or(std::string());
}

std::string QandeliOSUtil::stringFromDictionary(const fd::Value& dictionary)
{
    std::string out;
    if (!dictionary.isDictionary())
        return out;
    for (std::size_t i = 0; i < dictionary.count(); ++i) {
        const fd::DictEntry& entry = dictionary.entryAt(i);
        if (entry.value.isText())
            appendQueryPair(out, entry.key.text(), entry.value.text());
    }
    return out;
}

std::string QandeliOSUtil::serializeURL(std::string_view url, const fd::Value& params, std::string_view httpMethod)
{
    if (httpMethod != "GET")
        return std::string(url);
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += stringFromDictionary(params);
    return out;
}

void QandeliOSUtil::showTextHUD(std::string_view text)
{
    showShared(nullptr, Shown::Message, text, kTextSeconds);
}

void QandeliOSUtil::showTextHUD(std::string_view text, const fd::Ref<fd::Object>& view)
{
    showShared(view, Shown::Message, text, kTextSeconds);
}

void QandeliOSUtil::showSuccessHUD(std::string_view text)
{
    TOV_ASSERT_MAIN();
    // After a warning, as a text message.
    if (sharedHUD().holds && messageShows()) {
        showShared(nullptr, Shown::Message, text, kTextSeconds);
        return;
    }
    replaceShown(true);
    const std::shared_ptr<HUDPresenter> presenter = HUDPresenter::current();
    const double seconds = presenter->showStatusSuccess(std::string(text), kTextSeconds);
    SharedHUD& hud = sharedHUD();
    hud.inStatusHUD = true;
    hud.presenter = presenter;
    hud.messageEnds = dispatch::Clock::deadlineNanosAfter(seconds);
}

void QandeliOSUtil::showNoticeHUD(std::string_view text, const fd::Ref<fd::Object>& view)
{
    showShared(view, Shown::Notice, text, kTextSeconds);
}

void QandeliOSUtil::showWarningHUD(std::string_view text)
{
    showShared(nullptr, Shown::Warning, text, kTextSeconds);
}

void QandeliOSUtil::showLoadingHUD(std::string_view text)
{
    showShared(nullptr, Shown::Indicator, text, kWindowLoadingSeconds);
}

void QandeliOSUtil::showLoadingHUD(std::string_view text, const fd::Ref<fd::Object>& view)
{
    showShared(view, Shown::Indicator, text, kViewLoadingSeconds);
}

void QandeliOSUtil::showLoadingHUD(std::string_view text, int showtime)
{
    showShared(nullptr, Shown::Indicator, text, showtime);
}

void QandeliOSUtil::showLoadingHUD(std::string_view text, const fd::Ref<fd::Object>& view, int showtime)
{
    showShared(view, Shown::Indicator, text, showtime);
}

void QandeliOSUtil::hideHUD()
{
    TOV_ASSERT_MAIN();
    SharedHUD& hud = sharedHUD();
    hud.waiting.reset();
    if (hud.overlay && !messageShows())
        hud.overlay->hide(Animated::Yes);
}

void QandeliOSUtil::dismissStatusHUD()
{
    // The presenter of the moment of the reply, not of the moment it is dismissed.
    dispatch::performOnMain([presenter = HUDPresenter::current()] {
        const SharedHUD& hud = sharedHUD();
        if (!(hud.inStatusHUD && messageShows() && hud.presenter.lock() == presenter))
            presenter->dismissStatusHUD();
    });
}

void QandeliOSUtil::showMessageBox(std::string_view text)
{
    // Shown and waited for from any thread; on the main thread it runs at once.
    dispatch::RunLoop::main()->perform(
        [message = std::string(text)] { HUDPresenter::current()->showAlert("温馨提示", message, "关闭"); },
        dispatch::Wait::Yes);
}

bool QandeliOSUtil::handleMessage(const fd::Ref<fd::Object>& reply, const fd::Ref<fd::Object>& view)
{
    return gate(reply, view, false);
}

bool QandeliOSUtil::handleMessage(const fd::Ref<fd::Object>& reply)
{
    return gate(reply, nullptr, true);
}

bool QandeliOSUtil::handleMessage(const QandelResult& reply, const fd::Ref<fd::Object>& view)
{
    return reply.ok() && gate(reply.value(), view, false);
}

bool QandeliOSUtil::handleMessage(const QandelResult& reply)
{
    return reply.ok() && gate(reply.value(), nullptr, true);
}

} // namespace tov
