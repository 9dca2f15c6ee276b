// Answering a server's 401: credentials sent before a challenge, found for
// one, asked of the delegate, remembered for the session or the keychain.
#include "http/stream/StreamHTTPRequest.h"

#include "dispatch/Main.h"
#include "foundation/Text.h"
#include "http/stream/StreamAuthenticationDialog.h"
#include "http/stream/StreamRequestState.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/URLCredentialStorage.h"

namespace tov {

namespace detail {

// Builds the dictionary form in which credentials travel through the session lists and the find
// and apply methods. The domain key goes in only when a domain was passed, so a scheme that needs
// none gets a two-key dictionary.
fd::Value streamCredentialsDictionary(const std::string& user, const std::string& password,
                                      const std::optional<std::string>& domain)
{
    if (domain)
        return fd::Value::dictionary({{net::kHTTPAuthenticationUsername, fd::Value(user)},
                                      {net::kHTTPAuthenticationPassword, fd::Value(password)},
                                      {net::kHTTPAuthenticationAccountDomain, fd::Value(*domain)}});
    return fd::Value::dictionary(
        {{net::kHTTPAuthenticationUsername, fd::Value(user)}, {net::kHTTPAuthenticationPassword, fd::Value(password)}});
}

// Turns that dictionary back into the struct HTTPAuthentication::apply takes. The account domain
// is read whether or not streamCredentialsDictionary wrote one.
net::HTTPCredentials streamCredentials(const fd::Value& dictionary)
{
    return {std::string(dictionary[net::kHTTPAuthenticationUsername].text()),
            std::string(dictionary[net::kHTTPAuthenticationPassword].text()),
            std::string(dictionary[net::kHTTPAuthenticationAccountDomain].text())};
}

// Decides whether a request's own user name and password may go to the URL it now points at.
// Scheme and host ignore case, so host "API" matches "api"; a different scheme, host or port makes
// it another origin.
bool streamSameOrigin(const fd::URL& a, const fd::URL& b)
{
    return fd::text::caseInsensitiveEquals(a.scheme(), b.scheme()) &&
           fd::text::caseInsensitiveEquals(a.host(), b.host()) && a.effectivePort() == b.effectivePort();
}

// Adds an entry, first dropping the one that holds the same Credentials value. Sameness means
// shared storage, not equal text: two dictionaries built separately from the same name and
// password both stay in the list.
void storeInSessionList(std::vector<fd::Value>& list, fd::Value entry)
{
    std::lock_guard lock(streamRequestState().sessionCredentialsLock);
    // Refers into entry, so the search has to finish before entry is moved into the list below.
    const fd::Value& credentials = entry["Credentials"];
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const fd::Value& e) { return e["Credentials"].sharesStorageWith(credentials); });
    if (same != list.end())
        list.erase(same);
    // A stored entry goes to the back even if it replaces an older one. Position matters, since
    // the lookups walk the list from the front.
    list.push_back(std::move(entry));
}

// Takes out the entry whose Credentials share storage with the argument, so callers must pass the
// value they got from the list or stored in it, not a rebuilt copy. Without a match nothing
// changes.
void removeFromSessionList(std::vector<fd::Value>& list, const fd::Value& credentials)
{
    std::lock_guard lock(streamRequestState().sessionCredentialsLock);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const fd::Value& e) { return e["Credentials"].sharesStorageWith(credentials); });
    if (same != list.end())
        list.erase(same);
}

// Picks the account domain and may shorten user in place. A non-empty own domain wins and leaves
// user alone. Otherwise "CORP\ann" gives two parts, so it returns "CORP" and user becomes "ann";
// "ann" gives one part and "a\b\c" three, so both keep user whole and return fallback.
std::string streamAccountDomain(std::string& user, const std::string& own, const std::string& fallback)
{
    if (!own.empty())
        return own;
    // "domain\user" names both; a name with more backslashes is taken whole.
    if (const auto parts = fd::text::split(user, "\\"); parts.size() == 2) {
        // Copied out before user is overwritten, because the parts may still refer to its
        // characters.
        std::string domain(parts[0]);
        user = std::string(parts[1]);
        return domain;
    }
    return fallback;
}

fd::Value streamFoundCredentials(std::string user, const std::string& password,
                                 const net::HTTPAuthentication* authentication, const std::string& ownDomain,
                                 const std::string& fallbackDomain)
{
    std::optional<std::string> accountDomain;
    if (authentication && authentication->requiresAccountDomain())
        accountDomain = streamAccountDomain(user, ownDomain, fallbackDomain);
    // Tested after the domain step, since that step can change user. Nil tells
    // resumeWithCredentials to ask someone instead.
    if (user.empty() || password.empty())
        return {};
    return streamCredentialsDictionary(user, password, accountDomain);
}

fd::Error streamCredentialsError(std::string_view description)
{
    return fd::Error::withDescription(kStreamHTTPRequestErrorDomain, kStreamInternalErrorWhileApplyingCredentialsType,
                                      description);
}

} // namespace detail

// ---- Session stores and keychain ------------------------------------------------------------

void StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(fd::Value entry)
{
    detail::storeInSessionList(detail::streamRequestState().sessionCredentials, std::move(entry));
}

void StreamHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(fd::Value entry)
{
    detail::storeInSessionList(detail::streamRequestState().sessionProxyCredentials, std::move(entry));
}

void StreamHTTPRequest::removeAuthenticationCredentialsFromSessionStore(const fd::Value& credentials)
{
    detail::removeFromSessionList(detail::streamRequestState().sessionCredentials, credentials);
}

void StreamHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(const fd::Value& credentials)
{
    detail::removeFromSessionList(detail::streamRequestState().sessionProxyCredentials, credentials);
}

// Finds the first proxy entry for this request's proxy host and port. The host must match exactly,
// case included, and an entry whose Port is not an integer is passed over.
fd::Value StreamHTTPRequest::findSessionProxyAuthenticationCredentials() const
{
    std::lock_guard lock(detail::streamRequestState().sessionCredentialsLock);
    // The entry is returned by value while the lock is held, so the caller can work on it, or
    // remove it from the list, after the lock is released.
    for (const auto& entry : detail::streamRequestState().sessionProxyCredentials)
        if (std::string(entry["Host"].text()) == proxyHost_ && entry["Port"].isInt() &&
            entry["Port"].asInt() == proxyPort_)
            return entry;
    return {};
}

// Picks a stored entry for this URL in one pass. An entry for the identical URL wins wherever it
// stands; otherwise the first with the same scheme, host and port is used. With entries for /a, /b
// and then the exact URL, /a becomes the fallback, /b is skipped and the third is returned;
// without the third, /a is.
fd::Value StreamHTTPRequest::findSessionAuthenticationCredentials() const
{
    if (!url_)
        return {};
    std::lock_guard lock(detail::streamRequestState().sessionCredentialsLock);
    // Points into the shared list, so it is valid only under the lock, which lasts until the
    // return value has been copied.
    const fd::Value* fallback = nullptr;
    for (const auto& entry : detail::streamRequestState().sessionCredentials) {
        const std::string stored = std::string(entry["URL"].text());
        const bool exact = stored == url_->absoluteString();
        if (!exact) {
            // One fallback is enough, so from here on only an exact match is of interest and the
            // URL need not be parsed.
            if (fallback)
                continue;
            const auto other = fd::URL::parse(stored);
            if (!other || other->host() != url_->host() || other->port() != url_->port() ||
                other->scheme() != url_->scheme())
                continue;
        }
        // Realms rule an entry out only when both sides know one. Before a challenge the request
        // may have none, and an entry stored without a realm fits any.
        const fd::Value& realm = entry["AuthenticationRealm"];
        if (!authenticationRealm_.empty() && realm.isText() && realm.text() != authenticationRealm_)
            continue;
        // A request with its own name and password must not pick up another user's session, so
        // entries for different credentials are skipped. If either is empty, any user's entry will
        // do.
        if (!username_.empty() && !password_.empty()) {
            const fd::Value& c = entry["Credentials"];
            if (std::string(c[net::kHTTPAuthenticationUsername].text()) != username_ ||
                std::string(c[net::kHTTPAuthenticationPassword].text()) != password_)
                continue;
        }
        if (exact)
            return entry;
        fallback = &entry;
    }
    return fallback ? *fallback : fd::Value();
}

namespace detail {

// Gathers the four values that identify a keychain entry. Saving, finding and removing all build
// their key here, so a credential is looked up under the same fields it was saved under.
net::URLProtectionSpace streamServerSpace(const std::string& host, int port, const std::string& protocol,
                                          const std::string& realm)
{
    net::URLProtectionSpace space;
    space.host = host;
    space.port = port;
    space.protocol = protocol;
    space.realm = realm;
    return space;
}

} // namespace detail

void StreamHTTPRequest::saveCredentials(const net::URLCredential& credential, const std::string& host, int port,
                                        const std::string& protocol, const std::string& realm)
{
    net::URLCredentialStorage::sharedCredentialStorage().setDefaultCredential(
        credential, detail::streamServerSpace(host, port, protocol, realm));
}

std::optional<net::URLCredential> StreamHTTPRequest::savedCredentialsForHost(const std::string& host, int port,
                                                                             const std::string& protocol,
                                                                             const std::string& realm)
{
    return net::URLCredentialStorage::sharedCredentialStorage().defaultCredentialForProtectionSpace(
        detail::streamServerSpace(host, port, protocol, realm));
}

// The storage removes a given credential from a space, so the default one is looked up first. If
// there is none, nothing happens.
void StreamHTTPRequest::removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                                 const std::string& realm)
{
    const auto space = detail::streamServerSpace(host, port, protocol, realm);
    auto& storage = net::URLCredentialStorage::sharedCredentialStorage();
    if (auto credential = storage.defaultCredentialForProtectionSpace(space))
        storage.removeCredential(*credential, space);
}

// Saves under the current URL's host, effective port and scheme plus the realm of the challenge,
// the same key findCredentials looks up. Does nothing without a URL or when both name and password
// are empty; one of the two is enough to save.
void StreamHTTPRequest::saveCredentialsToKeychain(const fd::Value& credentials)
{
    if (!url_)
        return;
    net::URLCredential credential;
    credential.user = std::string(credentials[net::kHTTPAuthenticationUsername].text());
    credential.password = std::string(credentials[net::kHTTPAuthenticationPassword].text());
    // Permanent, so that the credential outlives this session, unlike the entries in the session
    // lists.
    credential.persistence = net::URLCredentialPersistence::Permanent;
    if (credential.user.empty() && credential.password.empty())
        return;
    saveCredentials(credential, url_->host(), url_->effectivePort(), url_->scheme(), authenticationRealm_);
}

// ---- Credentials on the message ---------------------------------------------------------------

void StreamHTTPRequest::addBasicAuthenticationHeader(std::string_view user, std::string_view password)
{
    addRequestHeader("Authorization", net::auth::basicAuthorization(user, password));
    authenticationScheme_ = net::kHTTPAuthenticationSchemeBasic;
}

// Puts credentials on the message before any challenge, which saves a round trip when they are
// right. An Authorization header already among the request headers is left as it is. Otherwise the
// request's own name and password go first, and only if its scheme was set to Basic; after that
// comes the session store. The proxy is handled separately from either.
void StreamHTTPRequest::applyAuthorizationHeader()
{
    if (!shouldPresentCredentialsBeforeChallenge_ || !request_)
        return;
    // The request's own user name and password belong to the server it was made for.
    const bool ownOrigin = !originalURL_ || !url_ || detail::streamSameOrigin(*originalURL_, *url_);
    if (!net::findHeaderField(requestHeaders_, "Authorization")) {
        if (ownOrigin && !username_.empty() && !password_.empty() &&
            authenticationScheme_ == net::kHTTPAuthenticationSchemeBasic) {
            addBasicAuthenticationHeader(username_, password_);
        } else if (useSessionPersistence_) {
            const fd::Value entry = findSessionAuthenticationCredentials();
            if (!entry.isNil()) {
                const fd::Value& credentials = entry["Credentials"];
                // The stored authentication object carries what an earlier challenge taught it, so
                // it can write the header for its own scheme. An entry without one is sent as
                // Basic.
                if (auto authentication = entry["Authentication"].objectAs<net::HTTPAuthentication>()) {
                    if (authentication->apply(*request_, detail::streamCredentials(credentials)))
                        authenticationScheme_ = std::string(entry["AuthenticationScheme"].text());
                    else
                        removeAuthenticationCredentialsFromSessionStore(credentials);
                } else {
                    addBasicAuthenticationHeader(std::string(credentials[net::kHTTPAuthenticationUsername].text()),
                                                 std::string(credentials[net::kHTTPAuthenticationPassword].text()));
                }
            }
        }
    }
    if (useSessionPersistence_) {
        const fd::Value entry = findSessionProxyAuthenticationCredentials();
        if (!entry.isNil()) {
            auto authentication = entry["Authentication"].objectAs<net::HTTPAuthentication>();
            // Unlike a server entry, a proxy entry without an authentication object has no Basic
            // fallback; it is removed, as is one that fails to apply.
            if (!authentication || !authentication->apply(*request_, detail::streamCredentials(entry["Credentials"])))
                removeProxyAuthenticationCredentialsFromSessionStore(entry["Credentials"]);
        }
    }
}

// Writes the credentials to the message with the challenge's authentication object and, on
// success, remembers them. It does not restart the request: callers do that when it returns true.
// On failure the credentials also leave the session store and requestCredentials_ stays as it was.
bool StreamHTTPRequest::applyCredentials(const fd::Value& credentials)
{
    // Counted before the checks, so failed attempts count too. resumeWithCredentials uses the
    // number to end a repeated NTLM exchange.
    ++authenticationRetryCount_;
    if (credentials.isNil() || !requestAuthentication_ || !request_)
        return false;
    if (!requestAuthentication_->apply(*request_, detail::streamCredentials(credentials))) {
        removeAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (useKeychainPersistence_)
        saveCredentialsToKeychain(credentials);
    if (useSessionPersistence_ && url_) {
        // The entry holds the same Credentials value that goes into requestCredentials_, not a
        // rebuilt one. If the server rejects it, the session list finds the entry by that shared
        // storage.
        std::vector<std::pair<std::string_view, fd::Value>> fields = {
            {"Authentication", fd::Value(fd::Ref<fd::Object>(requestAuthentication_))},
            {"Credentials", credentials},
            {"URL", fd::Value(url_->absoluteString())},
            {"AuthenticationScheme", fd::Value(authenticationScheme_)}};
        std::vector<std::pair<fd::Value, fd::Value>> entries;
        for (auto& [key, value] : fields)
            entries.emplace_back(fd::Value(key), std::move(value));
        // Left out when empty, so that findSessionAuthenticationCredentials does not compare
        // realms for this entry.
        if (!authenticationRealm_.empty())
            entries.emplace_back(fd::Value("AuthenticationRealm"), fd::Value(authenticationRealm_));
        storeAuthenticationCredentialsInSessionStore(fd::Value::dictionary(std::move(entries)));
    }
    // Marks these credentials as in use. At the next challenge resumeWithCredentials either
    // carries on with them or, if they were rejected, forgets them.
    requestCredentials_ = credentials;
    return true;
}

// Looks for a name and password in the order URL, main request, this request, keychain. The first
// three are alternatives: once one is chosen the others are not consulted, but the keychain still
// steps in if the chosen name or password is empty. Returns nil when nothing complete turns up.
fd::Value StreamHTTPRequest::findCredentials()
{
    std::string user, pass;
    // A URL with a name but no password part does not count and falls through to the next source.
    // Text that cannot be unescaped is used as written.
    if (url_ && !url_->user().empty() && url_->password()) {
        // The URL carries them escaped ("%40" for "@").
        user = fd::text::percentUnescape(url_->user()).value_or(url_->user());
        pass = fd::text::percentUnescape(*url_->password()).value_or(*url_->password());
    } else if (auto main = mainRequest_.lock(); main && !main->username_.empty() && !main->password_.empty()) {
        user = main->username_;
        pass = main->password_;
    } else if (!username_.empty() && !password_.empty() &&
               (!originalURL_ || !url_ || detail::streamSameOrigin(*originalURL_, *url_))) {
        // Never across a redirect to another origin.
        user = username_;
        pass = password_;
    }
    if ((user.empty() || pass.empty()) && useKeychainPersistence_ && url_) {
        if (auto saved =
                savedCredentialsForHost(url_->host(), url_->effectivePort(), url_->scheme(), authenticationRealm_)) {
            user = saved->user;
            pass = saved->password;
        }
    }
    return detail::streamFoundCredentials(std::move(user), pass, requestAuthentication_.get(), domain_, std::string());
}

// ---- After a challenge --------------------------------------------------------------------------------

bool StreamHTTPRequest::applySessionCredentialsAndRestart()
{
    const fd::Value entry = findSessionAuthenticationCredentials();
    if (entry.isNil() || !applyCredentials(entry["Credentials"]))
        return false;
    startRequest();
    return true;
}

namespace {

// Whether a delegate or queue answers the server's or the proxy's challenges.
template <typename Asked> bool answers(const Asked& asked, bool proxy)
{
    return proxy ? asked.answersProxyAuthenticationChallenges() : asked.answersAuthenticationChallenges();
}

} // namespace

// Tells whether someone will answer the challenge and, if so, schedules the question on the main
// thread and returns at once. The queue counts only when there is no delegate; a delegate that
// does not answer hides the queue but not the block.
bool StreamHTTPRequest::willAskDelegate(Challenger challenger)
{
    const bool proxy = challenger == Challenger::Proxy;
    auto delegate = delegate_.lock();
    const bool delegateAnswers = delegate && answers(*delegate, proxy);
    const bool queueAnswers = !delegate && queue_ && answers(*queue_, proxy);
    const auto blocks = currentBlocks();
    if (!delegateAnswers && !queueAnswers &&
        !(proxy ? blocks->proxyAuthenticationNeeded : blocks->authenticationNeeded))
        return false;
    auto request = self();
    dispatch::performOnMain([request, challenger] { request->askDelegate(challenger); });
    return true;
}

// Runs on the main thread and chooses again in the order delegate, queue, block, because delegate_
// is held weakly and may have changed since willAskDelegate looked. Only one of them is asked.
void StreamHTTPRequest::askDelegate(Challenger challenger)
{
    const bool proxy = challenger == Challenger::Proxy;
    auto delegate = delegate_.lock();
    if (delegate && answers(*delegate, proxy)) {
        proxy ? delegate->proxyAuthenticationNeededForRequest(*this) : delegate->authenticationNeededForRequest(*this);
        return;
    }
    if (!delegate && queue_ && answers(*queue_, proxy)) {
        proxy ? queue_->proxyAuthenticationNeededForRequest(*this) : queue_->authenticationNeededForRequest(*this);
        return;
    }
    const auto blocks = currentBlocks();
    if (const Block& block = proxy ? blocks->proxyAuthenticationNeeded : blocks->authenticationNeeded)
        block();
}

// Fixes the challenger so that the method fits ChallengeSide's pointer, which takes no arguments.
bool StreamHTTPRequest::willAskDelegateForCredentials()
{
    return willAskDelegate(Challenger::Server);
}

void StreamHTTPRequest::askDelegateForCredentials()
{
    askDelegate(Challenger::Server);
}

// True means the dialog is on its way and the answer will come later; false lets
// resumeWithCredentials fail the request.
bool StreamHTTPRequest::showAuthenticationDialog()
{
    // Without anything to show the dialog the request would wait for ever.
    if (!shouldPresentAuthenticationDialog_ || !StreamAuthenticationDialog::presenter())
        return false;
    auto request = self();
    dispatch::performOnMain([request] { StreamAuthenticationDialog::presentAuthenticationDialogForRequest(request); });
    return true;
}

// Where an answer comes back in. The work moves to the request's own thread; with a message in
// place the challenge is resumed there, and without one the request runs from main().
void StreamHTTPRequest::retryUsingSuppliedCredentials()
{
    auto request = self();
    performOnRequestThread([request] {
        if (request->request_)
            request->attemptToApplyCredentialsAndResume();
        else
            request->main();
    });
}

// The refusal to answer: ends the load and fails the request with the shared authentication error,
// on the request's thread and under cancelledLock_, as attemptToApplyCredentialsAndResume also
// works.
void StreamHTTPRequest::cancelAuthentication()
{
    auto request = self();
    performOnRequestThread([request] {
        std::lock_guard lock(request->cancelledLock_);
        request->cancelLoad();
        request->failWithError(detail::streamRequestState().authenticationError);
    });
}

// What a server's and a proxy's challenge each keep; both are answered alike.
struct StreamHTTPRequest::ChallengeSide {
    fd::Ref<net::HTTPAuthentication>& authentication;
    std::string& scheme;
    std::string& realm;
    fd::Value& credentials;
    // A copy taken when the side is built: the increment made while applying does not show here
    // until the next challenge.
    int retryCount;
    void (*removeFromSessionStore)(const fd::Value&);
    bool (StreamHTTPRequest::*applySessionCredentialsAndRestart)();
    bool (StreamHTTPRequest::*willAskDelegate)();
    bool (StreamHTTPRequest::*showDialog)();
    bool (StreamHTTPRequest::*apply)(const fd::Value&);
    fd::Value (StreamHTTPRequest::*find)();
    const char* applyFailure;
};

// Entry point for a challenge and for the answer to one. Drops out if the request has already
// failed or been cancelled, then hands over the proxy's or the server's set of state and methods.
void StreamHTTPRequest::attemptToApplyCredentialsAndResume()
{
    std::lock_guard lock(cancelledLock_);
    if (error_ || isCancelledRequest())
        return;
    if (authenticationNeeded_ == 2) {
        resumeWithCredentials(
            {proxyAuthentication_, proxyAuthenticationScheme_, proxyAuthenticationRealm_, proxyCredentials_,
             proxyAuthenticationRetryCount_, &StreamHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore,
             &StreamHTTPRequest::applySessionProxyCredentialsAndRestart,
             &StreamHTTPRequest::willAskDelegateForProxyCredentials, &StreamHTTPRequest::showProxyAuthenticationDialog,
             &StreamHTTPRequest::applyProxyCredentials, &StreamHTTPRequest::findProxyCredentials,
             "Failed to apply proxy credentials to request"});
        return;
    }
    resumeWithCredentials(
        {requestAuthentication_, authenticationScheme_, authenticationRealm_, requestCredentials_,
         authenticationRetryCount_, &StreamHTTPRequest::removeAuthenticationCredentialsFromSessionStore,
         &StreamHTTPRequest::applySessionCredentialsAndRestart, &StreamHTTPRequest::willAskDelegateForCredentials,
         &StreamHTTPRequest::showAuthenticationDialog, &StreamHTTPRequest::applyCredentials,
         &StreamHTTPRequest::findCredentials, "Failed to apply credentials to request"});
}

// Runs under cancelledLock_.
void StreamHTTPRequest::resumeWithCredentials(const ChallengeSide& side)
{
    const auto failAuthentication = [this] {
        cancelLoad();
        failWithError(detail::streamRequestState().authenticationError);
    };
    const fd::Ref<net::HTTPMessage> response = readStream_ ? readStream_->responseHeader() : nullptr;
    // The first challenge creates the object from the response; later ones update it, so it keeps
    // its state between rounds. A missing response is fatal only when there is no object yet.
    if (!side.authentication) {
        side.authentication = response ? net::HTTPAuthentication::fromResponse(*response) : nullptr;
        if (!side.authentication) {
            cancelLoad();
            failWithError(detail::streamCredentialsError("Failed to get authentication object from response headers"));
            return;
        }
        side.scheme = side.authentication->method();
    } else if (response) {
        side.authentication->updateFromResponse(*response);
    }
    // Schemes with an account domain get an empty realm, which then also goes into the keychain
    // key and keeps the realm out of the session entry.
    side.realm.clear();
    if (!side.authentication->requiresAccountDomain())
        side.realm = side.authentication->realm().value_or("");

    if (const auto reason = side.authentication->invalidReason()) {
        // An object that has become invalid cannot be used again. Dropping it makes the next
        // resume build a new one from the response.
        side.authentication.reset();
        if (reason->domain() == net::kHTTPStreamErrorDomain &&
            (reason->code() == net::kHTTPAuthenticationBadUserName ||
             reason->code() == net::kHTTPAuthenticationBadPassword)) {
            // Shared between requests, so they take turns here. One that had to wait looks in the
            // session store afterwards and can find what the previous one stored.
            std::unique_lock asking(detail::streamRequestState().delegateAuthenticationLock);
            // The rejected credentials must leave the store before it is searched below, or the
            // same ones would be found again. Clearing them here also keeps the next resume from
            // treating them as still in use.
            if (!side.credentials.isNil()) {
                side.removeFromSessionStore(side.credentials);
                side.credentials = fd::Value();
            }
            if (error_ || isCancelledRequest())
                return;
            // A fresh object for whatever is tried next.
            side.authentication = response ? net::HTTPAuthentication::fromResponse(*response) : nullptr;
            if (side.authentication && useSessionPersistence_ && (this->*side.applySessionCredentialsAndRestart)())
                return;
            // The fresh object served only the session attempt. While an answer is awaited none is
            // kept, so the resume starts again from the response.
            side.authentication.reset();
            // Waiting for someone to answer: no time-out meanwhile. Asked once
            // for this challenge; the answer comes back through
            // retryUsingSuppliedCredentials.
            haveActivityTime_ = false;
            if ((this->*side.willAskDelegate)() || (this->*side.showDialog)())
                return;
        }
        failAuthentication();
        return;
    }

    // The challenged load is ended before any of the ways below starts the request anew.
    cancelLoad();
    const bool ntlm = side.authentication->method() == net::kHTTPAuthenticationSchemeNTLM;
    if (!side.credentials.isNil()) {
        // Counting from 0, NTLM credentials applied once arrive here with 1 and are applied again,
        // making 2. A further challenge arrives with 2, skips apply and ends in the authentication
        // error. Other schemes have no such limit here.
        if (!(ntlm && side.retryCount > 1) && (this->*side.apply)(side.credentials)) {
            startRequest();
        } else if (ntlm && side.retryCount == 2) {
            failWithError(detail::streamRequestState().authenticationError);
        } else {
            failWithError(detail::streamCredentialsError(side.applyFailure));
        }
        return;
    }
    if (!side.authentication->requiresUserNameAndPassword())
        return;
    std::unique_lock asking(detail::streamRequestState().delegateAuthenticationLock);
    if (error_ || isCancelledRequest())
        return;
    // Searched again once the lock is held, so credentials another request has just stored are
    // used before anyone is asked.
    if (useSessionPersistence_ && (this->*side.applySessionCredentialsAndRestart)())
        return;
    const fd::Value credentials = (this->*side.find)();
    if (credentials.isNil()) {
        if ((this->*side.willAskDelegate)() || (this->*side.showDialog)())
            return;
        // Released first, so that the lock other requests wait on is not held while this one
        // fails.
        asking.unlock();
        failWithError(detail::streamRequestState().authenticationError);
        return;
    }
    // Applied while the lock is still held, so that with session persistence on, the credentials
    // are in the store before the next waiting request searches it. Restarting or failing needs no
    // lock and comes after.
    const bool applied = (this->*side.apply)(credentials);
    asking.unlock();
    if (applied)
        startRequest();
    else
        failWithError(detail::streamCredentialsError(side.applyFailure));
}

} // namespace tov
