// What every request class shares: one instance per class, made on first
// use, the parameter bag built by name and kind, and the call through the
// default client with the flags every request passes (callback on the main
// run loop, failures shown, 20 s time-out).
// A request class derives as `class XRequest : public QandelRequest<XRequest>`
// and adds one operation named after the server method; the operations of one
// API area are defined together in requests/<area>/<Area>Requests.cpp.
#pragma once

#include "core/api/QandelClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// The loading HUD a call shows while it runs.
class LoadingIndicator {
public:
    // No HUD.
    static LoadingIndicator none() { return LoadingIndicator(std::nullopt, 0); }
    // "Loading..." for 10 s.
    static LoadingIndicator standard() { return LoadingIndicator(std::string(), 0); }
    // `text` for `seconds` (cut to whole seconds).
    static LoadingIndicator showing(std::string text, double seconds)
    {
        return LoadingIndicator(std::move(text), seconds);
    }

    // As the client takes them: no text for none, the empty text for "Loading...", 0 s for 10 s.
    const std::optional<std::string>& text() const { return text_; }
    double seconds() const { return seconds_; }

private:
    LoadingIndicator(std::optional<std::string> text, double seconds) : text_(std::move(text)), seconds_(seconds) {}

    std::optional<std::string> text_;
    double seconds_;
};

// Builds a call's parameter bag: values as their description (nil and null
// give their printed forms), integers in decimal, text as given.
class QandelParamBuilder {
public:
    QandelParamBuilder& value(std::string_view key, const fd::Value& value);
    QandelParamBuilder& integer(std::string_view key, long long number);
    QandelParamBuilder& text(std::string_view key, std::string_view text);

    // The bag so far, for the files of a call.
    QandelParams& params() { return params_; }
    const QandelParams& build() const { return params_; }

private:
    QandelParams params_;
};

// The calls, the same for every request class.
class QandelRequestBase : public fd::Object {
protected:
    // Before any client is registered nothing is sent and the callback never runs.
    static void send(HTTPVerb verb, std::string_view method, const QandelParams& params, QandelCallback callback,
                     const fd::Class& replyClass, const LoadingIndicator& loading = LoadingIndicator::none());
    // The synchronous form; an error when no client is registered.
    static QandelResult sendAndWait(HTTPVerb verb, std::string_view method, const QandelParams& params,
                                    const fd::Class& replyClass);
};

// Base is QandelRequestBase or a class below it that adds calls.
template <class Self, class Base = QandelRequestBase> class QandelRequest : public Base {
public:
    // Safe from any thread: concurrent first calls make one instance.
    static fd::Ref<Self> Instance()
    {
        static const fd::Ref<Self> instance = std::make_shared<Self>();
        return instance;
    }
};

} // namespace tov
