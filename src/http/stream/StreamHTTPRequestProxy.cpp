// Proxies of a stream request: the proxy for its URL from its own settings,
// the machine's settings or a proxy script (read from a file or fetched over
// HTTP, run in its helper process off the request's thread), and answers to
// a proxy's 407 with credentials that go to the proxy alone.
#include "http/stream/StreamAuthenticationDialog.h"
#include "http/stream/StreamHTTPRequest.h"

#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "foundation/Text.h"
#include "http/stream/StreamRequestState.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/ProxyScript.h"
#include "network/ProxySettings.h"
#include "network/URLCredentialStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tov {

namespace detail {

// Finds the proxy for a request and answers the proxy's demand for credentials. configureProxies
// returns true when the request can go on at once; it returns false when it has failed the request
// or handed over to fetchPACFile, which reads the script from a file or through a second request.
// The bytes go to runPACScript, whose answer comes back on the request's run loop, and that path
// goes on through startRequest, with or without a proxy, unless the request was cancelled or
// failed meanwhile. cancelledLock_ guards the steps that arrive later, and poolLock guards the
// shared queue's limit.
net::HTTPCredentials streamCredentials(const fd::Value& dictionary);
fd::Error streamCredentialsError(std::string_view description);
fd::Value streamFoundCredentials(std::string user, const std::string& password,
                                 const net::HTTPAuthentication* authentication, const std::string& ownDomain,
                                 const std::string& fallbackDomain);

namespace {

// Saving, looking up and removing all build their key here, so that the three agree on host, port
// and realm. The type is the HTTP proxy one whatever proxyType_ holds.
net::URLProtectionSpace proxySpace(const std::string& host, int port, const std::string& realm)
{
    net::URLProtectionSpace space;
    space.host = host;
    space.port = port;
    space.realm = realm;
    space.proxyType = net::kProtectionSpaceHTTPProxy;
    return space;
}

// Size of the stack buffer in readPACFile, and so the most that one call adds to the script.
constexpr std::size_t kPACReadLength = 16384;
// Longer than any real script; the helper refuses one this long.
constexpr std::size_t kMaxPACFile = 4u << 20;

} // namespace

} // namespace detail

// ---- Keychain ------------------------------------------------------------------------------------

void StreamHTTPRequest::saveCredentialsForProxy(const net::URLCredential& credential, const std::string& proxyHost,
                                                int port, const std::string& realm)
{
    net::URLCredentialStorage::sharedCredentialStorage().setDefaultCredential(
        credential, detail::proxySpace(proxyHost, port, realm));
}

// The unnamed third parameter, for which findProxyCredentials passes the URL's scheme, plays no
// part: one saved credential serves a proxy for http and https alike.
std::optional<net::URLCredential> StreamHTTPRequest::savedCredentialsForProxy(const std::string& proxyHost, int port,
                                                                              const std::string&,
                                                                              const std::string& realm)
{
    return net::URLCredentialStorage::sharedCredentialStorage().defaultCredentialForProtectionSpace(
        detail::proxySpace(proxyHost, port, realm));
}

void StreamHTTPRequest::removeCredentialsForProxy(const std::string& proxyHost, int port, const std::string& realm)
{
    // Removal needs the credential itself as well as its space, so the saved one is looked up
    // first. With nothing saved, nothing happens.
    const auto space = detail::proxySpace(proxyHost, port, realm);
    auto& storage = net::URLCredentialStorage::sharedCredentialStorage();
    if (auto credential = storage.defaultCredentialForProtectionSpace(space))
        storage.removeCredential(*credential, space);
}

void StreamHTTPRequest::saveProxyCredentialsToKeychain(const fd::Value& credentials)
{
    net::URLCredential credential;
    credential.user = std::string(credentials[net::kHTTPAuthenticationUsername].text());
    credential.password = std::string(credentials[net::kHTTPAuthenticationPassword].text());
    credential.persistence = net::URLCredentialPersistence::Permanent;
    // Only a wholly empty pair is dropped; a name without a password, or the reverse, is still
    // saved.
    if (credential.user.empty() && credential.password.empty())
        return;
    saveCredentialsForProxy(credential, proxyHost_, proxyPort_, proxyAuthenticationRealm_);
}

// ---- Proxy credentials -----------------------------------------------------------------------------

bool StreamHTTPRequest::applyProxyCredentials(const fd::Value& credentials)
{
    // Counted before any check, so an attempt that fails below counts as well.
    ++proxyAuthenticationRetryCount_;
    if (credentials.isNil() || !proxyAuthentication_ || !request_)
        return false;
    // Credentials that cannot be applied leave the session store too, or
    // applySessionProxyCredentialsAndRestart could pick the same ones again. Nothing is saved
    // until they have been applied to the request.
    if (!proxyAuthentication_->apply(*request_, detail::streamCredentials(credentials))) {
        removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (useKeychainPersistence_)
        saveProxyCredentialsToKeychain(credentials);
    // The "Credentials" key is the one applySessionProxyCredentialsAndRestart reads back; host and
    // port record which proxy the entry belongs to.
    if (useSessionPersistence_) {
        storeProxyAuthenticationCredentialsInSessionStore(
            fd::Value::dictionary({{"Authentication", fd::Value(fd::Ref<fd::Object>(proxyAuthentication_))},
                                   {"Credentials", credentials},
                                   {"Host", fd::Value(proxyHost_)},
                                   {"Port", fd::Value(static_cast<std::int64_t>(proxyPort_))},
                                   {"AuthenticationScheme", fd::Value(proxyAuthenticationScheme_)}}));
    }
    proxyCredentials_ = credentials;
    return true;
}

// Tries the sources in order: the main request's proxy account, this request's own, the server
// account for NTLM, then the saved credentials. A source counts only when it has both name and
// password, and both are taken from it together, so a name from one is never paired with a
// password from another.
fd::Value StreamHTTPRequest::findProxyCredentials()
{
    std::string user, pass;
    if (auto main = mainRequest_.lock(); main && !main->proxyUsername_.empty() && !main->proxyPassword_.empty()) {
        user = main->proxyUsername_;
        pass = main->proxyPassword_;
    } else if (!proxyUsername_.empty() && !proxyPassword_.empty()) {
        user = proxyUsername_;
        pass = proxyPassword_;
    }
    // An NTLM proxy usually shares the user's domain account.
    if ((user.empty() || pass.empty()) && proxyAuthenticationScheme_ == net::kHTTPAuthenticationSchemeNTLM &&
        !username_.empty() && !password_.empty()) {
        user = username_;
        pass = password_;
    }
    if (user.empty() || pass.empty()) {
        if (auto saved = savedCredentialsForProxy(proxyHost_, proxyPort_, url_ ? url_->scheme() : std::string(),
                                                  proxyAuthenticationRealm_)) {
            user = saved->user;
            pass = saved->password;
        }
    }
    return detail::streamFoundCredentials(std::move(user), pass, proxyAuthentication_.get(), proxyDomain_, domain_);
}

bool StreamHTTPRequest::applySessionProxyCredentialsAndRestart()
{
    // Returns false both when the session has no entry and when the entry could not be applied, so
    // the caller can turn to another source. The restart happens only once the credentials are on
    // the request.
    const fd::Value entry = findSessionProxyAuthenticationCredentials();
    if (entry.isNil() || !applyProxyCredentials(entry["Credentials"]))
        return false;
    startRequest();
    return true;
}

bool StreamHTTPRequest::willAskDelegateForProxyCredentials()
{
    return willAskDelegate(Challenger::Proxy);
}

void StreamHTTPRequest::askDelegateForProxyCredentials()
{
    askDelegate(Challenger::Proxy);
}

bool StreamHTTPRequest::showProxyAuthenticationDialog()
{
    // The same dialog as a server's; without anything to show it the request would wait for ever.
    if (!shouldPresentProxyAuthenticationDialog_ || !StreamAuthenticationDialog::presenter())
        return false;
    // The block holds a strong reference, which keeps the request alive until the main thread gets
    // to it. The return value says that the dialog was scheduled, not that it was answered.
    auto request = self();
    dispatch::performOnMain([request] { StreamAuthenticationDialog::presentAuthenticationDialogForRequest(request); });
    return true;
}

// ---- Finding the proxy ---------------------------------------------------------------------------------

void StreamHTTPRequest::takeProxyEntry(const std::vector<net::ProxyEntry>& entries)
{
    // Only the first entry counts; later ones are not kept as fallbacks. With a:8080 followed by
    // b:3128, the request uses a:8080. An empty list or a leading "none" leaves the proxy fields
    // untouched.
    if (entries.empty() || entries.front().type == net::kProxyTypeNone)
        return;
    proxyHost_ = entries.front().host;
    proxyPort_ = entries.front().port;
    proxyType_ = entries.front().type;
}

bool StreamHTTPRequest::configureProxies()
{
    // A host or a port that is already set ends the search. The request that fetches a script
    // stops here as well, or it would look for a script in order to fetch the script.
    if (isPACFileRequest_ || !proxyHost_.empty() || proxyPort_ != 0)
        return true;
    // A script set on the request comes before the machine's settings, which are then not
    // consulted.
    if (PACurl_) {
        fetchPACFile();
        return false;
    }
    const auto proxies = net::proxiesForURL(*url_, net::ProxySettings::system());
    // The settings may name a script instead of a proxy. Its URL is kept in PACurl_, where
    // fetchPACFile looks for it.
    if (proxies && !proxies->empty() && proxies->front().type == net::kProxyTypeAutoConfigurationURL) {
        PACurl_ = proxies->front().scriptURL;
        fetchPACFile();
        return false;
    }
    // No value means that the settings could not be obtained, which fails the request. An empty
    // list is a valid answer and goes on to takeProxyEntry, which changes nothing.
    if (!proxies) {
        readStream_.reset();
        failWithError(fd::Error::withDescription(kStreamHTTPRequestErrorDomain,
                                                 kStreamInternalErrorWhileBuildingRequestType,
                                                 "Unable to obtain information on proxy servers needed for request"));
        return false;
    }
    takeProxyEntry(*proxies);
    return true;
}

void StreamHTTPRequest::fetchPACFile()
{
    // Must run on the request's own thread: the timer, the watch and the script's answer are all
    // scheduled on the loop remembered here.
    requestLoop_ = dispatch::RunLoop::current();
    const std::string scheme = fd::text::asciiLowercase(PACurl_->scheme());
    if (scheme == "file") {
        // Non-blocking, so that a pipe with no writer waits here rather than in open().
        PACFileDescriptor_ = fd::UniqueFd(::open(PACurl_->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        PACFileData_.clear();
        if (!PACFileDescriptor_) {
            startRequest();
            return;
        }
        // Timer and watch hold the request weakly, so a pending read does not keep it alive; a
        // callback that comes after its end does nothing.
        std::weak_ptr<fd::Object> weak = weak_from_this();
        const auto strongSelf = [weak] { return std::static_pointer_cast<StreamHTTPRequest>(weak.lock()); };
        PACFileTimer_ = dispatch::Timer::make(timeOutSeconds_, dispatch::Repeats::No, [strongSelf](dispatch::Timer&) {
            if (auto request = strongSelf())
                request->timeOutPACRead();
        });
        requestLoop_->addTimer(PACFileTimer_, runLoopMode_);
        struct stat info {};
        if (::fstat(PACFileDescriptor_.get(), &info) == 0 && !S_ISREG(info.st_mode)) {
            // A pipe or device: read as it delivers, until the time-out.
            PACFileWatch_ = requestLoop_->watchFd(PACFileDescriptor_.get(), dispatch::IoEvents::Read,
                                                  [strongSelf](dispatch::IoEvents) {
                                                      if (auto request = strongSelf())
                                                          request->readPACFile();
                                                  },
                                                  {runLoopMode_});
            return;
        }
        // A plain file is there at once (and cannot be watched for readiness).
        while (PACFileDescriptor_)
            readPACFile();
        return;
    }
    // Scripts can be fetched by file, http and https only; for another scheme the request goes on
    // without one.
    if (scheme != "http" && scheme != "https") {
        startRequest();
        return;
    }
    auto script = fd::make<StreamHTTPRequest>(PACurl_);
    script->isPACFileRequest_ = true;
    script->timeOutSeconds_ = timeOutSeconds_;
    // A synchronous request blocks here for the script and does not use the shared queue, so the
    // queue's limit stays as it is.
    if (isSynchronous_) {
        script->startSynchronous();
        if (!script->error())
            runPACScript(script->responseData());
        else
            startRequest();
        return;
    }
    PACFileRequest_ = script;
    script->setQueuePriority(static_cast<int>(dispatch::OperationPriority::High));
    std::weak_ptr<fd::Object> weak = weak_from_this();
    // The script's request reports under its own lock: this request goes on
    // in the next turn of the same loop, so that it never takes its lock in
    // there (elsewhere this request's lock comes first).
    const auto finished = [weak, loop = requestLoop_, mode = runLoopMode_] {
        loop->perform(
            [weak] {
                if (auto request = std::static_pointer_cast<StreamHTTPRequest>(weak.lock()))
                    request->finishedDownloadingPACFile();
            },
            dispatch::Wait::No, {std::string(dispatch::kCommonModes), mode});
    };
    // Success and failure lead to the same step; finishedDownloadingPACFile tells them apart by
    // the script's error.
    script->setCompletionBlock(finished);
    script->setFailedBlock(finished);
    {
        // The script's fetch must not wait behind the requests that wait for it.
        std::lock_guard pool(detail::streamRequestState().poolLock);
        sharedQueue()->setMaxConcurrentOperationCount(sharedQueue()->maxConcurrentOperationCount() + 1);
    }
    script->startAsynchronous();
}

void StreamHTTPRequest::readPACFile()
{
    std::lock_guard lock(cancelledLock_);
    if (!PACFileDescriptor_)
        return;
    std::uint8_t buffer[detail::kPACReadLength];
    const ssize_t n = ::read(PACFileDescriptor_.get(), buffer, sizeof buffer);
    // The size is tested before the append. After 256 full reads the data is exactly 4194304
    // bytes: if the next read returns 0 the script is still passed on, but if it brings even one
    // more byte the script is dropped.
    if (n > 0 && PACFileData_.size() < detail::kMaxPACFile) {
        PACFileData_.insert(PACFileData_.end(), buffer, buffer + n);
        return;
    }
    // Nothing to read yet, or a signal came in between: the descriptor stays open, and the watch
    // or the loop in fetchPACFile calls again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The end, or an error (too long counts as one): an error skips the script.
    const bool ended = n == 0;
    // Closed before the script is used, so that the time-out cannot fire afterwards. closePACFile
    // leaves PACFileData_ alone, which is why the bytes can still be moved out below.
    closePACFile();
    std::optional<Data> script;
    if (ended)
        script = std::move(PACFileData_);
    PACFileData_.clear();
    if (script)
        runPACScript(std::move(script));
    else
        startRequest();
}

void StreamHTTPRequest::closePACFile()
{
    if (PACFileTimer_)
        PACFileTimer_->invalidate();
    PACFileTimer_.reset();
    // The watch goes before the descriptor: the loop would otherwise be watching a closed number,
    // which the next open() may reuse.
    if (PACFileWatch_)
        PACFileWatch_->remove();
    PACFileWatch_.reset();
    PACFileDescriptor_.reset();
}

void StreamHTTPRequest::timeOutPACRead()
{
    std::lock_guard lock(cancelledLock_);
    // Both are empty once the read has ended or been cancelled; a time-out that arrives then must
    // not start the request again.
    if (!PACFileDescriptor_ && !PACFileTimer_)
        return;
    // A script that does not arrive in time is skipped.
    closePACFile();
    PACFileData_.clear();
    startRequest();
}

void StreamHTTPRequest::runPACScript(std::optional<Data> bytes)
{
    // No bytes means that there is no script to run. An empty script is different: it has a value
    // and is evaluated.
    if (!bytes || !url_) {
        startRequest();
        return;
    }
    const std::string script = net::ProxyScript::decode(*bytes);
    const fd::URL url = *url_;
    const bool secure = fd::text::caseInsensitiveEquals(url.scheme(), "https");
    const net::ProxyScriptLimits limits = net::ProxyScript::defaultLimits();
    fd::Ref<dispatch::RunLoop> loop = requestLoop_ ? requestLoop_ : dispatch::RunLoop::current();
    const std::string mode = runLoopMode_;
    // The strong reference keeps the request alive while the helper runs. The other captures are
    // copies, so the worker does not read the request's fields.
    auto request = self();
    // The helper may run up to its time limit: never on the request's thread.
    dispatch::Queue::global()->async([request, script, url, secure, limits, loop, mode] {
        auto answer = net::ProxyScript::evaluate(script, url, limits);
        // Stays empty when the evaluation fails; takeProxyEntry then changes nothing and the
        // request starts all the same.
        std::vector<net::ProxyEntry> entries;
        if (answer)
            entries = net::parseProxyScriptAnswer(answer.value(), secure);
        loop->perform(
            [request, entries] {
                // The request may have been cancelled or have failed while the helper ran, and
                // starting it now would revive it. The lock keeps that from changing between the
                // test and the start.
                std::lock_guard lock(request->cancelledLock_);
                if (request->isCancelledRequest() || request->error_)
                    return;
                request->takeProxyEntry(entries);
                request->startRequest();
            },
            dispatch::Wait::No, {std::string(dispatch::kCommonModes), mode});
    });
}

void StreamHTTPRequest::finishedDownloadingPACFile()
{
    // The local reference keeps the script's request alive after the member is cleared, since its
    // error and data are read below.
    fd::Ref<StreamHTTPRequest> script = PACFileRequest_;
    PACFileRequest_.reset();
    {
        // Takes back the extra place that fetchPACFile added to the queue. The block ends before
        // cancelledLock_ is taken, so the two locks are not held together here.
        std::lock_guard pool(detail::streamRequestState().poolLock);
        sharedQueue()->setMaxConcurrentOperationCount(sharedQueue()->maxConcurrentOperationCount() - 1);
    }
    std::lock_guard lock(cancelledLock_);
    if (isCancelledRequest() || error_)
        return;
    if (script && !script->error())
        runPACScript(script->responseData());
    else
        startRequest();
}

void StreamHTTPRequest::cancelProxyDiscovery()
{
    // Stops whichever stage is under way, the file read or the fetch. Once the script is being
    // evaluated neither applies, and the answer is dropped by the check in runPACScript instead.
    if (PACFileDescriptor_ || PACFileTimer_) {
        closePACFile();
        PACFileData_.clear();
    } else if (auto script = PACFileRequest_) {
        PACFileRequest_.reset();
        // Cancelled before poolLock is taken, so the script's request is not stopped with that
        // lock held. The limit then goes down by the one place added for the fetch.
        script->clearDelegatesAndCancel();
        std::lock_guard pool(detail::streamRequestState().poolLock);
        sharedQueue()->setMaxConcurrentOperationCount(sharedQueue()->maxConcurrentOperationCount() - 1);
    }
}

} // namespace tov
