// The push client's error: a domain, a code, user info and an optional
// description that overrides the text of the code.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <optional>
#include <string>

namespace tov {

inline constexpr const char* kVuConnectionStatusChangedNotification = "kVuConnectionStatusChangedNotification";
inline constexpr const char* kVuDidReceiveMessageNotification = "kVuDidReceiveMessageNotification";
inline constexpr const char* kVuDidReceivePresenceNotification = "kVuDidReceivePresenceNotification";
inline constexpr const char* VU_DEFAULT_ERROR_DOMAIN = "VU_DEFAULT_ERROR_DOMAIN";
inline constexpr const char* VU_MESSAGE_ID = "VU_MESSAGE_ID";

// Codes of the client.
enum VuErrorCode : long {
    VuErrorSucc = 0,
    VuErrorInternal = 1,
    VuErrorTimeout = 100,
    VuErrorNotSetup = 101,
    VuErrorIllegalArguments = 102,
    VuErrorNetwork = 103,
    VuErrorInterrupted = 104,
};

class VuError : public fd::Object {
public:
    VuError(std::string domain, long code, fd::Value userInfo, std::optional<std::string> desc);
    static fd::Ref<VuError> errorWithDomain(std::string domain, long code, fd::Value userInfo,
                                            std::optional<std::string> desc);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    // Nil or a dictionary.
    const fd::Value& userInfo() const { return userInfo_; }
    const std::optional<std::string>& desc() const { return desc_; }
    void setDesc(std::optional<std::string> desc) { desc_ = std::move(desc); }

    // `desc` when set, else the code's text; nothing for an unknown code.
    std::optional<std::string> localizedDescription() const;
    // Follows the code only.
    std::optional<std::string> localizedRecoverySuggestion() const;

    std::string className() const override { return "VuError"; }
    std::string description() const override;

private:
    std::string domain_;
    long code_;
    fd::Value userInfo_;
    std::optional<std::string> desc_;
};

} // namespace tov
