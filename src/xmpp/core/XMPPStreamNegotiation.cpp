// The stream's negotiation: opening headers, the server's root and features,
// STARTTLS, in-band registration, choosing and running a login mechanism,
// resource binding and the session, driven by the parser's callbacks.
#include "xmpp/core/XMPPStreamImpl.h"

#include "dispatch/Queue.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "xmpp/auth/XMPPDeprecatedDigestAuthentication.h"
#include "xmpp/auth/XMPPDeprecatedPlainAuthentication.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/auth/XMPPPlainAuthentication.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/socket/TcpSocket.h"
#include "xmpp/utilities/XMPPIDTracker.h"
#include "xmpp/utilities/XMPPLogging.h"
#include "xmpp/xml/XMLElement.h"

namespace tov {

namespace {

// Counts retries, not requests. handleBinding compares bindRetries before raising it, so the first
// bind request is followed by at most three more: refusals one to three raise the count to 1, 2
// and 3, and the fourth ends in bindingFailed.
constexpr int kMaxBindRetries = 3;

// Takes the attributes ready-made: each must begin with a space and be escaped already, as
// addressAttribute returns them. The tag stays open on purpose, because the whole XMPP session is
// the content of this one root element.
std::string openingHeader(const std::string& addresses)
{
    return std::string("<stream:stream xmlns='") + kXMPPNamespaceClient + "' xmlns:stream='" + kXMPPNamespaceStreams +
           "' version='1.0'" + addresses + ">";
}

// The leading space lets results be joined directly: ("to", "example.com") gives "
// to='example.com'". The value is escaped because a quote in it would otherwise end the attribute
// early.
std::string addressAttribute(const char* name, std::string_view value)
{
    return std::string(" ") + name + "='" + fd::text::escapeMarkup(value) + "'";
}

bool isNamed(const fd::Ref<XMLElement>& element, std::string_view name)
{
    return element && element->name() == name;
}

} // namespace

// ---- opening ----------------------------------------------------------------------------

void XMPPStream::Impl::startNegotiation()
{
    // Must come first: it creates the parser that the read below feeds and moves the state to
    // Opening.
    sendOpeningNegotiation();
    notify(Method::xmppStreamDidStartNegotiation, &XMPPStreamDelegate::xmppStreamDidStartNegotiation);
    readChunk(kXMPPOpeningReadTimeout, kXMPPTagReadStart);
}

// Opens a stream, the first time and again after TLS or a login that asks for a restart. Every
// call makes a fresh parser, since the peer answers with a new root element that the old parser
// would take for a nested one. Starting a read is left to the caller.
void XMPPStream::Impl::sendOpeningNegotiation()
{
    // The XML declaration may stand only at the start of the byte stream, so a restart on the same
    // connection sends just a new header.
    if (!(flags & kXMPPFlagDidStartNegotiation)) {
        write("<?xml version='1.0'?>", kXMPPTagWriteStart);
        flags |= kXMPPFlagDidStartNegotiation;
    }
    // Cuts the old parser off before it is replaced. Callbacks already on their way are caught by
    // the comparison of `from` with the current parser in each parserDid method.
    if (parser)
        parser->setDelegate(fd::Weak<XMPPParserDelegate>(), nullptr);
    // The parser works on a queue of its own, so a slow parse never holds
    // the stream's queue (and every getter waiting on it).
    parser = fd::make<XMPPParser>(fd::Weak<XMPPParserDelegate>(callbacks), xmppQueue, nullptr, parserLimits);

    std::string addresses;
    // A client names the service it wants: the domain of its JID, or the host name when no JID is
    // set. With neither, the header goes out without `to`. Between peers both bare JIDs are given
    // instead.
    if (!(config & kXMPPConfigP2P)) {
        if (myJIDSetByClient)
            addresses = addressAttribute("to", myJIDSetByClient->domain().value_or(""));
        else if (hostName && !hostName->empty())
            addresses = addressAttribute("to", *hostName);
    } else {
        if (myJIDSetByClient)
            addresses += addressAttribute("from", myJIDSetByClient->bare());
        // May be null on the side that did not initiate; parserDidReadRoot then takes the peer's
        // JID from its header.
        if (remoteJID)
            addresses += addressAttribute("to", remoteJID->bare());
    }
    write(openingHeader(addresses), kXMPPTagWriteStart);
    setState(XMPPStreamStateOpening);
}

bool XMPPStream::Impl::legacyAuthenticationEnabled() const
{
    return fd::Settings::shared().boolean(kXMPPStreamLegacyAuthenticationKey, false);
}

void XMPPStream::Impl::parserDidReadRoot(XMPPParser& from, const fd::Ref<XMLElement>& root)
{
    // A parser that sendOpeningNegotiation has replaced may still deliver callbacks. Its root
    // belongs to the earlier stream and must not overwrite the current one.
    if (&from != parser.get())
        return;
    rootElement = root;
    // For a client the root alone settles nothing. The Negotiating state makes
    // parserDidReadElement treat the next element as the server's features.
    if (!(config & kXMPPConfigP2P)) {
        setState(XMPPStreamStateNegotiating);
        // A server below version 1.0 sends no features, so the login fields are asked for instead.
        // The answer arrives in the Negotiating state and is put under the root just as features
        // would be; handleStreamFeatures finds none in it and goes on to Connected.
        if (legacyAuthenticationEnabled() && root->attributeFloatValueForName("version") < 1.0f) {
            auto query = XMLElement::elementWithNameXmlns("query", kXMPPNamespaceAuth);
            std::optional<std::string> id = XMPPStream::generateUUID();
            writeElement(*XMPPIQ::iqWithType("get", id, query), kXMPPTagWriteStream);
        }
        return;
    }
    // Peers have no login or binding step here, so the stream counts as connected once the other
    // side's root is read.
    setState(XMPPStreamStateConnected);
    if (!(flags & kXMPPFlagP2PInitiator)) {
        remoteJID = XMPPJID::jidWithString(root->attributeStringValueForName("from"));
        fd::Ref<XMLElement> features = XMLElement::elementWithName("stream:features");
        notify(Method::xmppStreamWillSendP2PFeatures, &XMPPStreamDelegate::xmppStreamWillSendP2PFeatures, features);
        writeElement(*features, kXMPPTagWriteStream);
    }
    notify(Method::xmppStreamDidConnect, &XMPPStreamDelegate::xmppStreamDidConnect);
}

// Routes each complete element by the state, which says what request is outstanding. The handlers
// that change the state therefore also decide who gets the next element.
void XMPPStream::Impl::parserDidReadElement(XMPPParser& from, const fd::Ref<XMLElement>& element)
{
    if (&from != parser.get())
        return;
    // Checked before the state, so an error reaches the delegates in the middle of any step. The
    // state is left as it is.
    if (isNamed(element, "stream:error") || isNamed(element, "error")) {
        notify(Method::xmppStreamDidReceiveError, &XMPPStreamDelegate::xmppStreamDidReceiveError, element);
        return;
    }
    switch (state) {
    case XMPPStreamStateNegotiating:
        // The root keeps only the newest element as its child, so features() never sees features
        // from an earlier element under the same root.
        if (rootElement) {
            rootElement->setChildren({});
            rootElement->addChild(element);
        }
        handleStreamFeatures();
        return;
    case XMPPStreamStateStartTLSRequested:
        handleStartTLSResponse(element);
        return;
    case XMPPStreamStateRegistering:
        handleRegistration(element);
        return;
    case XMPPStreamStateAuthenticating:
        handleAuth(element);
        return;
    case XMPPStreamStateBinding:
        // Only an element the tracker accepts as the answer to the iq from trackedSetIQ moves the
        // binding on; others read in this state are dropped. The session step below works the same
        // way.
        if (idTracker->invokeForElement(XMPPIQ::iqFromElement(element), element))
            handleBinding(element);
        return;
    case XMPPStreamStateStartingSession:
        if (idTracker->invokeForElement(XMPPIQ::iqFromElement(element), element))
            handleStartSessionResponse(element);
        return;
    default:
        receiveElement(element);
    }
}

// Called at the end of a parsed chunk, and the place where reading normally goes on. If it returns
// without a new read, something else has to start one.
void XMPPStream::Impl::parserDidParseData(XMPPParser& from)
{
    if (&from != parser.get())
        return;
    // After the server's "proceed" the next bytes belong to the TLS handshake and not to the
    // parser. continueStartTLS starts the following read itself.
    if (state == XMPPStreamStateDisconnected || state == XMPPStreamStateTLSHandshake)
        return;
    readAfterDelegates();
}

void XMPPStream::Impl::parserDidEnd(XMPPParser& from)
{
    if (&from == parser.get())
        asyncSocket->disconnect();
}

void XMPPStream::Impl::parserDidFail(XMPPParser& from, const fd::Error& error)
{
    if (&from != parser.get())
        return;
    // Kept before the disconnect, so the reason is already in place when the closing of the socket
    // is handled.
    parserError = error;
    asyncSocket->disconnect();
}

// ---- features -------------------------------------------------------------------------------

fd::Ref<XMLElement> XMPPStream::Impl::features() const
{
    // Null before a root was read, and also when the element last put under the root was something
    // else, such as the answer to the old login query.
    return rootElement ? rootElement->elementForName("stream:features") : nullptr;
}

// Picks the next step from what the server offers, in a fixed order: encryption, then binding,
// then connected. TLS comes first so that binding does not run in clear text when an upgrade is
// due. Each later opening passes through here again with new features.
void XMPPStream::Impl::handleStreamFeatures()
{
    fd::Ref<XMLElement> offered = features();
    fd::Ref<XMLElement> starttls = offered ? offered->elementForNameXmlns("starttls", kXMPPNamespaceTLS) : nullptr;
    // An upgrade happens when the server demands it or when either local setting asks for it. If
    // the server offers none, requireTLS does not stop the stream here; insecureLoginError refuses
    // the login later.
    if (starttls && !(flags & kXMPPFlagIsSecure) && (starttls->elementForName("required") || autoStartTLS || requireTLS)) {
        setState(XMPPStreamStateStartTLSRequested);
        sendStartTLSRequest();
        return;
    }
    if (offered && offered->elementForNameXmlns("bind", kXMPPNamespaceBind)) {
        setState(XMPPStreamStateBinding);
        // Without a resource of our own the request goes out empty and the server picks one.
        std::optional<std::string> resource = myJIDSetByClient ? myJIDSetByClient->resource() : std::nullopt;
        sendBindRequest(resource);
        return;
    }
    setState(XMPPStreamStateConnected);
    // After a login the same path runs a second time, so the flag keeps the connect notice and the
    // keep-alive setup to the stage before login.
    if (!(flags & kXMPPFlagIsAuthenticated)) {
        setupKeepAliveTimer();
        notify(Method::xmppStreamDidConnect, &XMPPStreamDelegate::xmppStreamDidConnect);
    }
}

bool XMPPStream::supportsStartTLS() const
{
    return d_->get([&] {
        // Relies on the order of the state values. Up to and including the handshake, rootElement
        // can still hold the features of the opening before TLS, which say nothing about the
        // encrypted stream.
        fd::Ref<XMLElement> offered = d_->state > XMPPStreamStateTLSHandshake ? d_->features() : nullptr;
        return offered && offered->elementForNameXmlns("starttls", kXMPPNamespaceTLS) != nullptr;
    });
}

bool XMPPStream::supportsInBandRegistration() const
{
    return d_->get([&] {
        fd::Ref<XMLElement> offered = d_->state > XMPPStreamStateTLSHandshake ? d_->features() : nullptr;
        return offered && offered->elementForNameXmlns("register", kXMPPFeatureRegister) != nullptr;
    });
}

namespace {

// The texts of the `item` children of the `list` feature.
std::vector<std::string> featureTexts(const fd::Ref<XMLElement>& offered, const char* list, const char* ns,
                                      const char* item)
{
    // A missing list and an empty one both give an empty result. An item without text yields an
    // empty string instead of being skipped.
    std::vector<std::string> texts;
    fd::Ref<XMLElement> parent = offered ? offered->elementForNameXmlns(list, ns) : nullptr;
    if (!parent)
        return texts;
    for (const auto& child : parent->elementsForName(item))
        texts.push_back(child->stringValue().value_or(""));
    return texts;
}

} // namespace

std::vector<std::string> XMPPStream::supportedAuthenticationMechanisms() const
{
    return d_->get([&] {
        fd::Ref<XMLElement> offered = d_->state > XMPPStreamStateTLSHandshake ? d_->features() : nullptr;
        return featureTexts(offered, "mechanisms", kXMPPNamespaceSASL, "mechanism");
    });
}

// For callers already on the stream's queue; the public method below wraps it in get. Names are
// compared exactly, including case.
bool XMPPStream::Impl::supportsMechanismOnQueue(std::string_view mechanism) const
{
    if (state <= XMPPStreamStateTLSHandshake)
        return false;
    for (const std::string& offered : featureTexts(features(), "mechanisms", kXMPPNamespaceSASL, "mechanism"))
        if (offered == mechanism)
            return true;
    return false;
}

bool XMPPStream::supportsAuthenticationMechanism(std::string_view mechanism) const
{
    return d_->get([&] { return d_->supportsMechanismOnQueue(mechanism); });
}

std::vector<std::string> XMPPStream::supportedCompressionMethods() const
{
    return d_->get([&] {
        fd::Ref<XMLElement> offered = d_->state > XMPPStreamStateTLSHandshake ? d_->features() : nullptr;
        return featureTexts(offered, "compression", kXMPPFeatureCompress, "method");
    });
}

bool XMPPStream::supportsCompressionMethod(std::string_view method) const
{
    std::vector<std::string> methods = supportedCompressionMethods();
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// Guards the calls that start a step of their own. STARTTLS, registration and login each move the
// state away from Connected, so a second one is refused while the first still waits for its
// answer.
std::optional<fd::Error> XMPPStream::Impl::notConnectedError() const
{
    if (state == XMPPStreamStateConnected)
        return std::nullopt;
    return xmppStreamError(XMPPStreamErrorCode::InvalidState, "Please wait until the stream is connected.");
}

// ---- STARTTLS ------------------------------------------------------------------------------

void XMPPStream::Impl::sendStartTLSRequest()
{
    write(std::string("<starttls xmlns='") + kXMPPNamespaceTLS + "'/>", kXMPPTagWriteStream);
}

void XMPPStream::Impl::handleStartTLSResponse(const fd::Ref<XMLElement>& response)
{
    // Any other answer ends the connection, since the stream does not fall back to clear text once
    // an upgrade was asked for.
    if (isNamed(response, "proceed"))
        startTLS();
    else
        asyncSocket->disconnect();
}

void XMPPStream::Impl::startTLS()
{
    // Set before anything else: parserDidParseData sees this state at the end of the current chunk
    // and starts no read that would swallow handshake bytes.
    setState(XMPPStreamStateTLSHandshake);
    // Shared because the block below fills it after this function has returned.
    auto settings = std::make_shared<fd::DictionaryBuilder>();
    if (!multicastDelegate.hasDelegateThatRespondsToSelector(Method::xmppStreamWillSecureWithSettings)) {
        continueStartTLS(*settings);
        return;
    }
    // Each delegate adds its settings on its own queue while the stream's queue goes on.
    auto delegates = multicastDelegate.delegateEnumerator();
    // Waiting for the delegates on the stream's queue could deadlock: a delegate that calls a
    // getter of the stream would wait for that queue while the queue waits for the delegate.
    dispatch::Queue::global()->async([stream = self(), delegates, settings] {
        fd::Ref<XMPPStreamDelegate> delegate;
        fd::Ref<dispatch::Queue> queue;
        while (delegates->getNextDelegate(&delegate, &queue, Method::xmppStreamWillSecureWithSettings))
            queue->sync([&] { delegate->xmppStreamWillSecureWithSettings(*stream, *settings); });
        stream->xmppQueue()->async([stream, settings] { Impl::of(*stream).continueStartTLS(*settings); });
    });
}

void XMPPStream::Impl::continueStartTLS(fd::DictionaryBuilder& settings)
{
    // The delegates may have taken any amount of time, and the stream can have been disconnected
    // meanwhile.
    if (state != XMPPStreamStateTLSHandshake)
        return;
    // The default applies only if no delegate added anything. A delegate that sets even one value
    // takes over all the settings, the peer name included.
    if (settings.size() == 0) {
        // The name the certificate must carry: the host we were told, else the
        // service's domain (an SRV target is no proof of identity).
        std::string peerName = hostName.value_or("");
        if (peerName.empty() && myJIDSetByClient)
            peerName = myJIDSetByClient->domain().value_or("");
        if (!peerName.empty())
            settings.set(kCFStreamSSLPeerName, fd::Value(peerName));
    }
    asyncSocket->startTLS(settings.build());
    // Keeps handleStreamFeatures from asking for STARTTLS again when the features of the new
    // opening arrive.
    flags |= kXMPPFlagIsSecure;
    // With TLS directly on connect nothing has been sent yet, so the full start runs, with XML
    // declaration and delegate notice. After STARTTLS only the header is repeated.
    if (!(flags & kXMPPFlagDidStartNegotiation)) {
        startNegotiation();
        return;
    }
    sendOpeningNegotiation();
    // Needed because the chunk that brought "proceed" ended without a new read.
    readChunk(-1, kXMPPTagReadStream);
}

fd::ErrorOr<void> XMPPStream::secureConnection()
{
    // Success means only that the request was handed on; the handshake and the new opening follow
    // later. The checks and the state change share one block on the stream's queue, so nothing can
    // change the state in between.
    fd::ErrorOr<void> result;
    d_->sync([&] {
        Impl& d = *d_;
        if (std::optional<fd::Error> waiting = d.notConnectedError()) {
            result = *waiting;
            return;
        }
        if (d.flags & kXMPPFlagIsSecure) {
            result = xmppStreamError(XMPPStreamErrorCode::InvalidState, "The connection is already secure.");
            return;
        }
        if (!supportsStartTLS()) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported, "The server does not support startTLS.");
            return;
        }
        d.setState(XMPPStreamStateStartTLSRequested);
        d.sendStartTLSRequest();
    });
    return result;
}

// ---- registration ---------------------------------------------------------------------------

fd::ErrorOr<void> XMPPStream::registerWithElements(const std::vector<fd::Ref<XMLElement>>& elements)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        Impl& d = *d_;
        if (std::optional<fd::Error> waiting = d.notConnectedError()) {
            result = *waiting;
            return;
        }
        if (!supportsInBandRegistration()) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported,
                                     "The server does not support in band registration.");
            return;
        }
        auto query = XMLElement::elementWithNameXmlns("query", kXMPPNamespaceRegister);
        // Null entries are skipped. The rest are copied, because an XML node can sit in only one
        // tree and the caller's elements must stay in theirs.
        for (const auto& element : elements)
            if (element)
                query->addChild(element->copy());
        d.writeElement(*XMPPIQ::iqWithType("set", query), kXMPPTagWriteStream);
        // From here on the next element that is no error goes to handleRegistration. The state
        // alone pairs it with this request; no id is compared.
        d.setState(XMPPStreamStateRegistering);
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::registerWithPassword(std::string_view password)
{
    fd::Ref<XMPPJID> jid = d_->get([&] { return d_->myJIDSetByClient; });
    if (!jid)
        return xmppStreamError(XMPPStreamErrorCode::InvalidProperty,
                               "You must set myJID before calling registerWithPassword:error:.");
    // A JID without a user part sends an empty username and leaves the refusal to the server.
    return registerWithElements({XMLElement::elementWithNameStringValue("username", jid->user().value_or("")),
                                 XMLElement::elementWithNameStringValue("password", password)});
}

void XMPPStream::Impl::handleRegistration(const fd::Ref<XMLElement>& response)
{
    // Back to Connected before the notice, so a delegate can log in at once from its callback. Any
    // type other than "error" counts as success.
    setState(XMPPStreamStateConnected);
    if (response->attributeStringValueForName("type") == "error")
        notify(Method::xmppStreamDidNotRegister, &XMPPStreamDelegate::xmppStreamDidNotRegister, response);
    else
        notify(Method::xmppStreamDidRegister, &XMPPStreamDelegate::xmppStreamDidRegister);
}

// ---- authentication -----------------------------------------------------------------------

fd::ErrorOr<void> XMPPStream::authenticateWithPassword(std::string_view password)
{
    std::string copy(password);
    fd::ErrorOr<void> result;
    // Selection and start run in one block, so the features and the secure flag that decide the
    // mechanism are still the ones in force when it starts.
    d_->sync([&] {
        Impl& d = *d_;
        if (std::optional<fd::Error> waiting = d.notConnectedError()) {
            result = *waiting;
            return;
        }
        if (!d.myJIDSetByClient) {
            result = xmppStreamError(XMPPStreamErrorCode::InvalidProperty,
                                     "You must set myJID before calling authenticate:error:.");
            return;
        }
        // Mechanisms that show the password are left out on a stream that is not secure.
        bool secure = d.flags & kXMPPFlagIsSecure;
        if (std::optional<fd::Error> insecure = d.insecureLoginError()) {
            result = *insecure;
            return;
        }
        // The stream holds the mechanism in auth, so a strong reference back would keep both alive
        // for good.
        fd::Weak<XMPPStream> weak = d.self();
        fd::Ref<XMPPSASLAuthentication> mechanism;
        // The order is the preference: digest before plain, SASL before the older iq login. On a
        // stream without TLS, a server that offers nothing but PLAIN leaves mechanism null and the
        // call fails as unsupported.
        if (supportsDigestMD5Authentication())
            mechanism = fd::make<XMPPDigestMD5Authentication>(weak, copy);
        else if (secure && supportsPlainAuthentication())
            mechanism = fd::make<XMPPPlainAuthentication>(weak, copy);
        else if (supportsDeprecatedDigestAuthentication())
            mechanism = fd::make<XMPPDeprecatedDigestAuthentication>(weak, copy);
        else if (secure && supportsDeprecatedPlainAuthentication())
            mechanism = fd::make<XMPPDeprecatedPlainAuthentication>(weak, copy);
        if (!mechanism) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported, "No suitable authentication method found");
            return;
        }
        result = d.authenticateOnQueue(mechanism);
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::authenticate(const fd::Ref<XMPPSASLAuthentication>& mechanism)
{
    fd::ErrorOr<void> result;
    d_->sync([&] { result = d_->authenticateOnQueue(mechanism); });
    return result;
}

fd::ErrorOr<void> XMPPStream::Impl::authenticateOnQueue(const fd::Ref<XMPPSASLAuthentication>& mechanism)
{
    // Repeats the checks of authenticateWithPassword, because authenticate comes straight here
    // with a mechanism of the caller's choice.
    if (std::optional<fd::Error> waiting = notConnectedError())
        return *waiting;
    if (!myJIDSetByClient)
        return xmppStreamError(XMPPStreamErrorCode::InvalidProperty,
                               "You must set myJID before calling authenticate:error:.");
    if (std::optional<fd::Error> insecure = insecureLoginError())
        return *insecure;
    // A mechanism passed in by the caller reports for itself whether it would show the secret, so
    // the rule about clear text holds for it too.
    if (!mechanism || (mechanism->sendsSecretInClear() && !(flags & kXMPPFlagIsSecure)))
        return xmppStreamError(XMPPStreamErrorCode::Unsupported, "No suitable authentication method found");
    // Has to precede start(): sendAuthElement writes only in this state. If start() fails, the
    // state goes back and auth is left untouched.
    setState(XMPPStreamStateAuthenticating);
    fd::ErrorOr<void> started = mechanism->start();
    if (!started) {
        setState(XMPPStreamStateConnected);
        return started;
    }
    auth = mechanism;
    return {};
}

std::optional<fd::Error> XMPPStream::Impl::insecureLoginError() const
{
    if (!requireTLS || (flags & kXMPPFlagIsSecure))
        return std::nullopt;
    return xmppStreamError(XMPPStreamErrorCode::Unsupported, "TLS is required but the stream is not secure");
}

// Feeds each element read during login to the mechanism, which may need several rounds. On
// "continue" neither state nor mechanism changes, so the next element comes back here.
void XMPPStream::Impl::handleAuth(const fd::Ref<XMLElement>& response)
{
    if (!auth)
        return;
    int result = auth->handleAuth(response);
    switch (result) {
    case XMPPAuthContinue:
        return;
    case XMPPAuthFailed:
        // The connection survives a refused login, and from Connected another attempt can be made.
        setState(XMPPStreamStateConnected);
        auth.reset();
        notify(Method::xmppStreamDidNotAuthenticate, &XMPPStreamDelegate::xmppStreamDidNotAuthenticate, response);
        return;
    case XMPPAuthSucceeded: {
        // Set before the restart, so that the features that follow are not announced as a new
        // connection.
        flags |= kXMPPFlagIsAuthenticated;
        authenticationDate = fd::Date::now();
        // Asked before the mechanism is released. No opinion counts as yes, since SASL requires a
        // new stream after success; an older login that answers false skips the restart and with
        // it the binding.
        std::optional<bool> restart = auth->shouldResendOpeningNegotiationAfterSuccessfulAuthentication();
        auth.reset();
        if (restart.value_or(true)) {
            // The old parser's end of chunk no longer reads: the new one starts here.
            sendOpeningNegotiation();
            readChunk(kXMPPOpeningReadTimeout, kXMPPTagReadStart);
            return;
        }
        setState(XMPPStreamStateConnected);
        notify(Method::xmppStreamDidAuthenticate, &XMPPStreamDelegate::xmppStreamDidAuthenticate);
        return;
    }
    // An unknown code is only logged: the mechanism stays in place and the stream goes on waiting
    // for an element.
    default:
        XMPPLogError("Authentication class (%s) returned invalid response code (%i)", auth->className().c_str(),
                     result);
    }
}

// ---- binding and session -----------------------------------------------------------------

fd::Ref<XMPPIQ> XMPPStream::Impl::trackedSetIQ(const fd::Ref<XMLElement>& child)
{
    // The tracker gets an empty block because nothing has to be called. The entry exists so that
    // parserDidReadElement can recognise the answer by this id.
    std::optional<std::string> id = XMPPStream::generateUUID();
    fd::Ref<XMPPIQ> iq = XMPPIQ::iqWithType("set", id, child);
    idTracker->addElement(iq, XMPPIDTracker::Block(), -1);
    return iq;
}

void XMPPStream::Impl::sendBindRequest(const std::optional<std::string>& resource)
{
    auto bind = XMLElement::elementWithNameXmlns("bind", kXMPPNamespaceBind);
    if (resource && !resource->empty())
        bind->addChild(XMLElement::elementWithNameStringValue("resource", *resource));
    writeElement(*trackedSetIQ(bind), kXMPPTagWriteStream);
}

void XMPPStream::Impl::bindingFailed(const fd::Ref<XMLElement>& response)
{
    // Reset so that a later login on this stream has its full number of retries again. Delegates
    // see a failed binding as a failed login, even though the password was accepted.
    bindRetries = 0;
    setState(XMPPStreamStateConnected);
    notify(Method::xmppStreamDidNotAuthenticate, &XMPPStreamDelegate::xmppStreamDidNotAuthenticate, response);
}

// Success is judged by the jid inside the answer, not by the iq's type. A jid that cannot be
// parsed fails at once; an answer without one leads to a retry until the limit is reached.
void XMPPStream::Impl::handleBinding(const fd::Ref<XMLElement>& response)
{
    fd::Ref<XMLElement> bind = response->elementForNameXmlns("bind", kXMPPNamespaceBind);
    fd::Ref<XMLElement> jidElement = bind ? bind->elementForName("jid") : nullptr;
    if (jidElement) {
        fd::Ref<XMPPJID> jid = XMPPJID::jidWithString(jidElement->stringValue());
        if (!jid) {
            bindingFailed(response);
            return;
        }
        bindRetries = 0;
        // The server has the last word on the address and may assign another resource than the one
        // asked for.
        setMyJIDSetByServer(jid);
        fd::Ref<XMLElement> offered = features();
        // The session step runs only if the server offers it and it is not switched off; otherwise
        // the login is complete with the binding.
        if (offered && offered->elementForNameXmlns("session", kXMPPNamespaceSession) && !skipStartSession) {
            writeElement(*trackedSetIQ(XMLElement::elementWithNameXmlns("session", kXMPPNamespaceSession)),
                         kXMPPTagWriteStream);
            setState(XMPPStreamStateStartingSession);
            return;
        }
        setState(XMPPStreamStateConnected);
        notify(Method::xmppStreamDidAuthenticate, &XMPPStreamDelegate::xmppStreamDidAuthenticate);
        return;
    }
    if (bindRetries >= kMaxBindRetries) {
        bindingFailed(response);
        return;
    }
    ++bindRetries;
    fd::Ref<XMLElement> error = response->elementForName("error");
    bool conflict = error && error->elementForNameXmlns("conflict", kXMPPNamespaceStanzas);
    constexpr Method ask = Method::xmppStreamAlternativeResourceForConflictingResource;
    // Only a resource conflict is worth a question to the delegates. For other errors, or when no
    // delegate answers such questions, the retry leaves the choice to the server.
    if (!conflict || !multicastDelegate.hasDelegateThatRespondsToSelector(ask)) {
        continueHandleBinding(std::nullopt);
        return;
    }
    std::string resource = effectiveJID() ? effectiveJID()->resource().value_or("") : "";
    auto delegates = multicastDelegate.delegateEnumerator();
    dispatch::Queue::global()->async([stream = self(), delegates, resource] {
        std::optional<std::string> chosen;
        fd::Ref<XMPPStreamDelegate> delegate;
        fd::Ref<dispatch::Queue> queue;
        // All delegates are asked and the last one with an answer wins: if the first says "a", the
        // second "b" and the third nothing, chosen is "b". The loop waits on delegate queues,
        // hence the global queue.
        while (delegates->getNextDelegate(&delegate, &queue, ask)) {
            std::optional<std::string> answer;
            queue->sync([&] { answer = delegate->xmppStreamAlternativeResourceForConflictingResource(*stream, resource); });
            if (answer)
                chosen = std::move(answer);
        }
        stream->xmppQueue()->async([stream, chosen] { Impl::of(*stream).continueHandleBinding(chosen); });
    });
}

void XMPPStream::Impl::continueHandleBinding(const std::optional<std::string>& alternativeResource)
{
    // The stream may have been closed while the delegates were asked; a bind request now would
    // belong to no running negotiation.
    if (state != XMPPStreamStateBinding)
        return;
    std::optional<std::string> resource;
    if (alternativeResource && !alternativeResource->empty() && myJIDSetByClient) {
        if (fd::Ref<XMPPJID> jid = myJIDSetByClient->jidWithNewResource(*alternativeResource)) {
            setMyJIDSetByClient(jid);
            resource = alternativeResource;
        }
    }
    sendBindRequest(resource);
}

void XMPPStream::Impl::handleStartSessionResponse(const fd::Ref<XMLElement>& response)
{
    setState(XMPPStreamStateConnected);
    // Stricter than registration: anything but "result" counts as a failed login, though the state
    // is Connected either way.
    if (response->attributeStringValueForName("type") == "result")
        notify(Method::xmppStreamDidAuthenticate, &XMPPStreamDelegate::xmppStreamDidAuthenticate);
    else
        notify(Method::xmppStreamDidNotAuthenticate, &XMPPStreamDelegate::xmppStreamDidNotAuthenticate, response);
}

} // namespace tov
