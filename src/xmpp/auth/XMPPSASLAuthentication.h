// What every login mechanism of the stream offers: start by sending the
// first element, then judge each element the server sends while the stream
// authenticates. A mechanism holds its stream weakly and writes only through
// XMPPStream::sendAuthElement.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <optional>
#include <string>

namespace tov {

class XMLElement;
class XMPPStream;

// handleAuth's answers; the stream treats any other number as invalid.
enum XMPPAuthResult : int {
    XMPPAuthFailed = 0,
    XMPPAuthSucceeded = 1,
    XMPPAuthContinue = 2,
};

class XMPPSASLAuthentication : public fd::Object {
public:
    // The class's static mechanismName(), asked of an object: the name the
    // server must offer, nothing for the legacy logins. (C++ cannot give a
    // static and a virtual member one name.)
    virtual std::optional<std::string> instanceMechanismName() const = 0;
    // Sends the first element; an error when the mechanism cannot start.
    virtual fd::ErrorOr<void> start() = 0;
    virtual int handleAuth(const fd::Ref<XMLElement>& element) = 0;
    // Nothing (the SASL mechanisms): the stream restarts after success;
    // false (the legacy logins): it is ready at once.
    virtual std::optional<bool> shouldResendOpeningNegotiationAfterSuccessfulAuthentication() const
    {
        return std::nullopt;
    }
    // Whether the mechanism puts a secret on the wire as it is, so that the
    // stream must be secure before it starts.
    virtual bool sendsSecretInClear() const { return false; }
};

} // namespace tov
