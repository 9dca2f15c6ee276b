// One REST call of the push-channel kit: a form-encoded POST to
// base + "/rest/channel/" + (the stored channel id, or "channel"), whose raw
// reply goes back to the delegate on the run loop of the thread that
// started it. The base is the configuration's "PUSH_HOST", else the
// restBaseUrl() setting. Certificates are verified as for every load; an
// HTTP error status is no failure here (the body is delivered with code 0).
//
// The URL-connection delegate messages are one completion of the platform's
// asynchronous load: a reply stands for the response (receivedData starts
// afresh), its data and the finish (code 0); an error for the failure
// ("Connection Failed" logged, code -1). There is no
// canAuthenticateAgainstProtectionSpace / didReceiveAuthenticationChallenge
// pair: those accepted any server certificate, and certificates are checked
// here like everywhere.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tov {

class MethodConnector;

// Codes of onResponse.
inline constexpr int kMethodConnectorFinished = 0;
inline constexpr int kMethodConnectorFailed = -1;
inline constexpr int kMethodConnectorNoConnection = -2;

class MethodConnectorDelegate {
public:
    virtual ~MethodConnectorDelegate() = default;
    // Once per call: the reply body (possibly empty) and a code above.
    virtual void onResponse(MethodConnector& connector, const std::vector<std::uint8_t>& data, int errorCode) = 0;
};

class MethodConnector : public fd::Object {
    struct Token {};

public:
    // A connector with the three values set; nothing is sent yet.
    static fd::Ref<MethodConnector> request(std::string method, std::string body,
                                            fd::Ref<MethodConnectorDelegate> delegate);
    MethodConnector(Token, std::string method, std::string body, fd::Ref<MethodConnectorDelegate> delegate);

    // Sends the request. An address that cannot be loaded reports
    // kMethodConnectorNoConnection at once; otherwise the result arrives later.
    void startTask();

    const std::string& requestMethod() const { return requestMethod_; }
    void setRequestMethod(std::string method) { requestMethod_ = std::move(method); }
    const fd::Ref<MethodConnectorDelegate>& responseDelegate() const { return responseDelegate_; }
    void setResponseDelegate(fd::Ref<MethodConnectorDelegate> delegate) { responseDelegate_ = std::move(delegate); }
    const std::string& postBody() const { return postBody_; }
    void setPostBody(std::string body) { postBody_ = std::move(body); }
    const std::vector<std::uint8_t>& receivedData() const { return receivedData_; }

    // The body as the log shows it: the values of credential fields replaced.
    static std::string redactedBody(std::string_view body);

    std::string className() const override { return "MethodConnector"; }

private:
    void report(int code);

    std::string requestMethod_;
    // Kept until the result is delivered.
    fd::Ref<MethodConnectorDelegate> responseDelegate_;
    std::string postBody_;
    std::vector<std::uint8_t> receivedData_;
};

} // namespace tov
