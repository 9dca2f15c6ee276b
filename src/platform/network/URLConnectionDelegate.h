// What a URL connection with a delegate tells it, and the authentication
// challenge it answers. Every method runs on the run loop the connection is
// scheduled in, and has a default.
#pragma once

#include "foundation/Error.h"
#include "network/HTTPURLResponse.h"
#include "network/URLCredentialStorage.h"
#include "network/URLRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tov::net {

class URLConnection;

inline constexpr const char* kAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* kAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kAuthenticationMethodClientCertificate = "NSURLAuthenticationMethodClientCertificate";

// A server (401) or proxy (407) asking who the client is. Answer through the
// connection: useCredential, continueWithoutCredential or cancelAuthenticationChallenge.
struct URLAuthenticationChallenge {
    URLProtectionSpace protectionSpace;
    // Challenges for this connection already answered with a credential.
    int previousFailureCount = 0;
    fd::Ref<HTTPURLResponse> failureResponse;
    // The credential sent last time, if any.
    std::optional<URLCredential> proposedCredential;
};

// A response the connection would offer a URL cache; there is no cache, so
// what the delegate answers is only noted.
struct CachedURLResponse {
    fd::Ref<HTTPURLResponse> response;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
};

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;

    // Before each redirect: the request to send in its place (the proposed
    // one by default), or none to stop and take the redirect response as the
    // answer.
    virtual std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& request,
                                                      const fd::Ref<HTTPURLResponse>& /*redirectResponse*/)
    {
        return request;
    }
    // Whether the delegate wants challenges for the space; false lets the
    // response through as it is.
    virtual bool canAuthenticateAgainstProtectionSpace(URLConnection&, const URLProtectionSpace&) { return false; }
    // Must be answered, now or later, through the connection.
    virtual void didReceiveAuthenticationChallenge(URLConnection& connection, const URLAuthenticationChallenge& challenge);
    virtual void didReceiveResponse(URLConnection&, const fd::Ref<HTTPURLResponse>&) {}
    virtual void didReceiveData(URLConnection&, std::span<const std::uint8_t>) {}
    virtual void didSendBodyData(URLConnection&, long long /*bytesWritten*/, long long /*totalBytesWritten*/,
                                 long long /*totalBytesExpectedToWrite*/)
    {
    }
    virtual std::optional<CachedURLResponse> willCacheResponse(URLConnection&, const CachedURLResponse& proposed)
    {
        return proposed;
    }
    virtual void connectionDidFinishLoading(URLConnection&) {}
    virtual void didFailWithError(URLConnection&, const fd::Error&) {}
};

} // namespace tov::net
