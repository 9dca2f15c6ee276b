// One URL request run as an asynchronous operation: a platform URL connection
// driven on the library's one network thread, with a small state machine
// (ready, executing, finished, paused) that may pause and resume, progress
// and connection-event blocks, and the response written to an output stream.
// It may run as a background task, cancelled when the task expires.
#pragma once

#include "dispatch/Operation.h"
#include "foundation/Error.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::fd {
class InputStream;
class OutputStream;
} // namespace tov::fd
namespace tov::dispatch {
class Thread;
}

namespace tov {

inline constexpr const char* kOpNetworkingErrorDomain = "com.ferrowind.networking.error";
inline constexpr const char* kOpNetworkingOperationDidStartNotification = "com.ferrowind.networking.operation.start";
inline constexpr const char* kOpNetworkingOperationDidFinishNotification = "com.ferrowind.networking.operation.finish";

enum class OpOperationState : std::int16_t { Uninitialised = 0, Paused = -1, Ready = 1, Executing = 2, Finished = 3 };

class OpURLConnectionOperation : public dispatch::Operation, public net::URLConnectionDelegate {
public:
    using ProgressBlock = std::function<void(std::uint64_t bytes, std::int64_t totalBytes, std::int64_t expected)>;
    using ProtectionSpaceBlock = std::function<bool(net::URLConnection&, const net::URLProtectionSpace&)>;
    using ChallengeBlock = std::function<void(net::URLConnection&, const net::URLAuthenticationChallenge&)>;
    using CacheResponseBlock =
        std::function<std::optional<net::CachedURLResponse>(net::URLConnection&, const net::CachedURLResponse&)>;
    using RedirectBlock = std::function<std::optional<net::URLRequest>(net::URLConnection&, const net::URLRequest&,
                                                                       const fd::Ref<net::HTTPURLResponse>&)>;

    explicit OpURLConnectionOperation(net::URLRequest request);
    ~OpURLConnectionOperation() override;

    // The library's one network thread, made and started on first use.
    static fd::Ref<dispatch::Thread> networkRequestThread();

    void start() override;
    void cancel() override;
    virtual void pause();
    void resume();
    bool isPaused() const;
    bool isReady() const override;
    bool isExecuting() const override;
    bool isFinished() const override;
    bool isAsynchronous() const override { return true; }
    // start() posts the connection to the network thread and returns.
    bool startOnlyHandsOff() const override { return true; }
    OpOperationState state() const;

    net::URLRequest request() const;
    fd::Ref<net::HTTPURLResponse> response() const;
    // The connection's error (cancelled: kURLErrorDomain -999).
    virtual std::optional<fd::Error> error() const;
    // The bytes written to a memory output stream, once finished.
    std::shared_ptr<const std::vector<std::uint8_t>> responseData() const;
    // The data as text in the response's charset (UTF-8 when it names none).
    std::optional<std::string> responseString() const;
    std::int64_t totalBytesRead() const;

    std::shared_ptr<fd::InputStream> inputStream() const;
    void setInputStream(std::shared_ptr<fd::InputStream> stream);
    fd::Ref<fd::OutputStream> outputStream() const;
    void setOutputStream(fd::Ref<fd::OutputStream> stream);

    void setUploadProgressBlock(ProgressBlock block);
    void setDownloadProgressBlock(ProgressBlock block);
    void setAuthenticationAgainstProtectionSpaceBlock(ProtectionSpaceBlock block);
    void setAuthenticationChallengeBlock(ChallengeBlock block);
    void setCacheResponseBlock(CacheResponseBlock block);
    void setRedirectResponseBlock(RedirectBlock block);
    // Holds a background task unless one is held: on its expiry the handler
    // (when given) runs, the operation is cancelled and the task ends. The
    // task also ends with the operation object.
    void setShouldExecuteAsBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    // The task held, 0 for none.
    std::uint64_t backgroundTask() const;

    std::string description() const override;

    // ---- Connection events (network thread) --------------------------------
    bool canAuthenticateAgainstProtectionSpace(net::URLConnection&, const net::URLProtectionSpace&) override;
    void didReceiveAuthenticationChallenge(net::URLConnection&, const net::URLAuthenticationChallenge&) override;
    std::optional<net::URLRequest> willSendRequest(net::URLConnection&, const net::URLRequest&,
                                                   const fd::Ref<net::HTTPURLResponse>&) override;
    void didSendBodyData(net::URLConnection&, long long, long long, long long) override;
    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>&) override;
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t>) override;
    std::optional<net::CachedURLResponse> willCacheResponse(net::URLConnection&,
                                                            const net::CachedURLResponse&) override;
    void connectionDidFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fd::Error&) override;

protected:
    // A memory stream for a response body: it grows toward the body cap
    // without overshooting it.
    static fd::Ref<fd::OutputStream> memoryOutputStream();
    // Changes the state when the table allows it; announces and posts.
    void setState(OpOperationState state);
    void setRequest(net::URLRequest request);
    void setResponse(fd::Ref<net::HTTPURLResponse> response);
    void finish();

    mutable std::recursive_mutex lock_;

private:
    // A block as set now: callers may replace it from another thread.
    template <class Block>
    Block current(const Block& block) const
    {
        std::lock_guard lock(lock_);
        return block;
    }
    void operationDidStart();
    void cancelConnection();
    void closeOutputStream();

    // Written under lock_, read without it: a queue asks one operation's
    // state while another holds its own lock, and a lock here could close a cycle.
    std::atomic<OpOperationState> state_{OpOperationState::Uninitialised};
    bool cancelled_ = false;
    std::uint64_t backgroundTask_ = 0;
    net::URLRequest request_;
    fd::Ref<net::URLConnection> connection_;
    fd::Ref<net::HTTPURLResponse> response_;
    std::optional<fd::Error> error_;
    std::shared_ptr<const std::vector<std::uint8_t>> responseData_;
    mutable std::optional<std::string> responseString_;
    fd::Ref<fd::OutputStream> outputStream_;
    std::int64_t totalBytesRead_ = 0;
    ProgressBlock uploadProgress_;
    ProgressBlock downloadProgress_;
    ProtectionSpaceBlock authenticationAgainstProtectionSpace_;
    ChallengeBlock authenticationChallenge_;
    CacheResponseBlock cacheResponse_;
    RedirectBlock redirectResponse_;
};

} // namespace tov
