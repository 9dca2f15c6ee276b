// The API client's helpers: the request signature, the query and multipart
// encodings, the HTTP verb names, the shared HUD and the error gate that
// every callback asks before it reads a reply's payload.
#pragma once

#include "core/api/QandelAttachment.h"
#include "core/hud/HUDPresenter.h"
#include "foundation/Error.h"
#include "foundation/Object.h"
#include "model/QandelEntityProtocol.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tov {

namespace net {
class URLRequest;
}

// A call's text parameters and its files, by parameter name.
using QandelTextParams = std::map<std::string, std::string>;
using QandelFileParams = std::map<std::string, fd::Ref<QandelAttachment>>;

// What a call delivers: the reply record, or the client's error.
using QandelResult = fd::ErrorOr<fd::Ref<QandelEntityProtocol>>;

// The HTTP verb codes of the request classes.
enum class HTTPVerb : int { GET = 0, POST = 1 };

class QandeliOSUtil {
public:
    QandeliOSUtil() = delete;

    // ---- Encoding ---------------------------------------------------------
    // Adds "sign": the upper-case MD5 digits of the secret, then each
    // parameter's name and raw value with names sorted ignoring ASCII case
    // (empty values left out), then the secret again.
    static void sign(QandelTextParams& params, std::string_view appSecret);
    // "name=value&..." with names and values percent-escaped so that no
    // character of a value ("&", "=", "+", "?", "#") can split or add a parameter.
    static std::string queryText(const QandelTextParams& params);
    // Writes the multipart body and its content type. The boundary is chosen
    // per call and never occurs in a part; CR, LF and quotation marks in
    // names and file names are sent percent-escaped.
    static void setMultipartPostBody(net::URLRequest& request, const QandelTextParams& reqParams,
                                     const QandelFileParams& attachs);
    static void setString(std::string_view value, std::string_view field, std::string& requestData,
                          std::string_view requestBoundary);
    static void setData(const QandelAttachment& attachment, std::string_view field, std::string& requestData,
                        std::string_view requestBoundary);
    // "GET", "POST", or "" for any other code.
    static std::string GetHTTPMethodFromEnum(HTTPVerb code);
    // The MD5 of the text's UTF-8 bytes, 32 upper-case hexadecimal digits.
    static std::string MD5EncodedString(std::string_view text);
    // The 20-byte HMAC-SHA1 of the bytes under the key's UTF-8 bytes.
    static std::vector<std::uint8_t> HMACSHA1EncodedDataWithKey(std::string_view bytes, std::string_view key);
    // Standard padded Base64 text of the bytes.
    static std::string base64EncodedString(std::span<const std::uint8_t> bytes);
    // "key=value&..." over the dictionary's text entries in its order, names
    // and values percent-escaped like queryText (a value cannot split or add
    // a parameter); other entries are left out.
    static std::string stringFromDictionary(const fd::Value& dictionary);
    // For "GET" the URL with the dictionary's query added ("&" after an
    // existing query, else "?"); for any other verb the URL unchanged.
    static std::string serializeURL(std::string_view url, const fd::Value& params, std::string_view httpMethod);

    // ---- The shared HUD (main thread) --------------------------------------
    // Each show replaces the overlay shown before: one at a time. A message
    // (a text, or the status HUD's success toast) stays its time, though: a
    // loading indicator or a notice asked for meanwhile waits until it is
    // over (an indicator shows for what is left of its own time, a notice for
    // its whole time), and hideHUD and the request client's dismissal of the
    // status HUD leave it.
    static void showTextHUD(std::string_view text);                                  // key window, 2 s
    static void showTextHUD(std::string_view text, const fd::Ref<fd::Object>& view); // the view, 2 s
    // The status HUD's success toast: a text message's 2 s at least.
    static void showSuccessHUD(std::string_view text);
    // A text that tells no outcome (a list's "已无更多数据"), on the view for
    // 2 s: after the message that shows now, not over it.
    static void showNoticeHUD(std::string_view text, const fd::Ref<fd::Object>& view);
    // A text the user must read (what was not saved), on the key window for
    // 2 s: after the message that shows now, and what is asked for in its
    // time, a message too, waits for it.
    static void showWarningHUD(std::string_view text);
    static void showLoadingHUD(std::string_view text);                                  // key window, 3 s
    static void showLoadingHUD(std::string_view text, const fd::Ref<fd::Object>& view); // the view, 10 s
    static void showLoadingHUD(std::string_view text, int showtime);                    // key window
    static void showLoadingHUD(std::string_view text, const fd::Ref<fd::Object>& view, int showtime);
    // Hides the shared overlay now, unless it is a message within its time,
    // and drops what waits for one; harmless when none was shown.
    static void hideHUD();
    // Dismisses the status HUD, unless it shows a message within its time.
    // Any thread: it happens on the main thread.
    static void dismissStatusHUD();
    // A "温馨提示" alert with the button "关闭"; any thread, returns once it shows.
    static void showMessageBox(std::string_view text);

    // ---- The error gate (main thread) --------------------------------------
    // True when the caller may read the payload: the reply is an envelope
    // whose ErrCode is 0 and SubCode 0, or SubCode 1 (then ErrMsg shows on the
    // view). SubCode 3 shows ErrMsg and answers false; ErrCode 1 and -1 log;
    // everything else, nothing and errors included, answers false silently.
    static bool handleMessage(const fd::Ref<fd::Object>& reply, const fd::Ref<fd::Object>& view);
    // The same, with messages on the key window.
    static bool handleMessage(const fd::Ref<fd::Object>& reply);
    // Records of any class.
    template <class T>
    requires std::is_base_of_v<fd::Object, T>
    static bool handleMessage(const fd::Ref<T>& reply, const fd::Ref<fd::Object>& view)
    {
        return handleMessage(std::static_pointer_cast<fd::Object>(reply), view);
    }
    template <class T>
    requires std::is_base_of_v<fd::Object, T>
    static bool handleMessage(const fd::Ref<T>& reply)
    {
        return handleMessage(std::static_pointer_cast<fd::Object>(reply));
    }
    // A call's outcome: an error answers false.
    static bool handleMessage(const QandelResult& reply, const fd::Ref<fd::Object>& view);
    static bool handleMessage(const QandelResult& reply);
};

} // namespace tov
