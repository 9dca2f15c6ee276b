// The device token upload: a JSON report (application key, device id, user
// name, client id, token, APNs environment and the profile's error code)
// sent once through a VuSingleTcpRequest to the token service.
#pragma once

#include "foundation/Object.h"
#include "push/mqtt/VuSingleTcpRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class VuDeviceTokenReport : public fd::Object {
public:
    struct Facts {
        std::optional<std::string> appkey;
        std::optional<std::string> deviceId;
        std::optional<std::string> username;
        std::optional<std::string> clientId;
    };
    using FactsSource = std::function<Facts()>;
    using ResultBlock = std::function<void(long code)>;

    static constexpr double kExpiration = 30.0;

    // Reads the APNs environment from the provisioning profile at `profilePath`
    // ("" for none); the facts are read each time the report is built.
    VuDeviceTokenReport(std::string profilePath, FactsSource facts);
    ~VuDeviceTokenReport() override;

    void setDeviceToken(std::string token);
    const std::optional<std::string>& deviceToken() const { return deviceToken_; }
    // Installs the wrapper that judges the reply and then calls `block`.
    void setResultBlock(ResultBlock block);
    void upload();
    void close();
    bool uploaded() const { return uploaded_; }
    void setUploaded(bool uploaded) { uploaded_ = uploaded; }
    bool isUploading() const { return uploading_; }

    // 0 when found; -1, -11, -12, -13, -21, -22, -23, -31, -32 tell what was missing.
    int getApsEnvironment(std::string& environment) const;
    // The same over the profile's bytes.
    static int apsEnvironmentFromProfile(std::string_view profile, std::string& environment);
    // What the caller's block gets for a request's code and reply: the code
    // when not 0, else 0 only for a JSON object whose "r" is "succ".
    static long resultForReply(long code, const std::optional<std::vector<std::uint8_t>>& reply);
    void makeupDeviceTokenReportData();
    const std::optional<std::vector<std::uint8_t>>& reportData() const { return reportData_; }
    int apsEnvironmentErrorCode() const { return getApsEnvErrCode_; }
    const std::string& apsEnvironment() const { return apsEnvironment_; }

private:
    void finished(long code, const std::optional<std::vector<std::uint8_t>>& reply);

    std::string profilePath_;
    FactsSource facts_;
    int getApsEnvErrCode_ = 0;
    std::string apsEnvironment_;
    fd::Ref<VuSingleTcpRequest> reportingRequest_;
    bool uploading_ = false;
    std::optional<std::vector<std::uint8_t>> reportData_;
    ResultBlock reqResultBlock_;
    bool uploaded_ = false;
    std::optional<std::string> deviceToken_;
};

} // namespace tov
