// The authentication dialog's logic: the waiting queue and what the dialog shows.
#include "http/stream/StreamAuthenticationDialog.h"

#include "dispatch/Main.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPAuthentication.h"

#include <algorithm>
#include <mutex>

namespace tov {

namespace {

// Keeps one authentication dialog current and queues the requests challenged in the meantime. A
// request enters through presentAuthenticationDialogForRequest(), and the presenter draws the
// dialog from the text and table methods. Login or Cancel answers the dialog's request and the
// matching queued ones, takes them off the queue and dismisses the dialog. The presenter then
// calls didDisappear(), which empties the current slot and hands over to the next queued request.
// All dialogs share this one state, created on first use.
struct DialogState {
    fd::Ref<StreamAuthenticationDialog> current;
    std::vector<fd::Ref<StreamHTTPRequest>> waiting;
    // Also read by requests on the network thread, hence the lock.
    std::mutex presenterLock;
    fd::Ref<StreamAuthenticationDialogPresenter> presenter;
};

// The dialog and the queue are touched on the main thread only.
DialogState& state()
{
    static DialogState s;
    return s;
}

// Drops the entries equal to the request; one that is not queued, as the dialog's own normally is
// not, leaves the queue unchanged.
void removeWaiting(const fd::Ref<StreamHTTPRequest>& request)
{
    auto& waiting = state().waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
}

} // namespace

void StreamAuthenticationDialog::presentAuthenticationDialogForRequest(const fd::Ref<StreamHTTPRequest>& request)
{
    TOV_ASSERT_MAIN();
    if (state().current) {
        // Current stays set until didDisappear(), so a challenge that comes while a dialog is
        // animating away is queued too.
        state().waiting.push_back(request);
        return;
    }
    auto dialog = fd::make<StreamAuthenticationDialog>(request);
    // Recorded before show(), so a challenge raised while the presenter puts the dialog up joins
    // the queue.
    state().current = dialog;
    dialog->show();
}

void StreamAuthenticationDialog::setPresenter(fd::Ref<StreamAuthenticationDialogPresenter> presenter)
{
    TOV_ASSERT_MAIN();
    std::lock_guard lock(state().presenterLock);
    state().presenter = std::move(presenter);
}

fd::Ref<StreamAuthenticationDialogPresenter> StreamAuthenticationDialog::presenter()
{
    // The reference is copied under the lock, so the caller's presenter stays alive if
    // setPresenter() replaces it meanwhile.
    std::lock_guard lock(state().presenterLock);
    return state().presenter;
}

fd::Ref<StreamAuthenticationDialog> StreamAuthenticationDialog::currentDialog()
{
    return state().current;
}

std::vector<fd::Ref<StreamHTTPRequest>> StreamAuthenticationDialog::waitingRequests()
{
    return state().waiting;
}

// The type is fixed here: 2 means a proxy challenge, other values a server one. It reads request_,
// which is declared first and so already holds the moved argument.
StreamAuthenticationDialog::StreamAuthenticationDialog(fd::Ref<StreamHTTPRequest> request)
    : request_(std::move(request)),
      type_(request_->authenticationNeeded() == 2 ? kProxyAuthentication : kServerAuthentication)
{}

void StreamAuthenticationDialog::show()
{
    if (auto presenter = StreamAuthenticationDialog::presenter())
        presenter->showDialog(*this);
}

void StreamAuthenticationDialog::dismissCurrent()
{
    // This local reference keeps the dialog alive while didDisappear() moves the shared one away.
    auto current = state().current;
    if (!current)
        return;
    // With no presenter nobody would report the disappearance, so it is reported here; otherwise
    // current would stay set and the queue would stall.
    if (auto presenter = StreamAuthenticationDialog::presenter())
        presenter->dismissDialog(*current);
    else
        current->didDisappear();
}

void StreamAuthenticationDialog::dismiss()
{
    if (state().current.get() == this) {
        dismissCurrent();
        return;
    }
    if (auto presenter = StreamAuthenticationDialog::presenter())
        presenter->dismissDialog(*this);
}

void StreamAuthenticationDialog::didDisappear()
{
    TOV_ASSERT_MAIN();
    // A late or repeated report from a dialog that is no longer current must not clear its
    // successor.
    if (state().current.get() != this)
        return;
    // Kept alive until this step ends.
    auto keep = std::move(state().current);
    // The move has emptied current, which presentNextDialog() requires, and the lambda holds the
    // dialog until that call is over.
    dispatch::performOnMain([keep] { keep->presentNextDialog(); });
}

void StreamAuthenticationDialog::presentNextDialog()
{
    if (state().current || state().waiting.empty())
        return;
    // Taken off the front before presenting, or the same request would be shown again after its
    // own dialog.
    auto next = state().waiting.front();
    state().waiting.erase(state().waiting.begin());
    presentAuthenticationDialogForRequest(next);
}

// ---- What the view shows ------------------------------------------------------------------------

const std::string& StreamAuthenticationDialog::scheme() const
{
    return type_ == kProxyAuthentication ? request_->proxyAuthenticationScheme() : request_->authenticationScheme();
}

bool StreamAuthenticationDialog::isNTLM() const
{
    // The request keeps one scheme of the challenge it is answering.
    return scheme() == net::kHTTPAuthenticationSchemeNTLM;
}

std::string StreamAuthenticationDialog::title() const
{
    if (type_ == kProxyAuthentication)
        return request_->proxyHost();
    auto url = request_->url();
    return url ? url->host() : std::string();
}

std::optional<std::string> StreamAuthenticationDialog::prompt(bool portrait) const
{
    if (!portrait)
        return std::nullopt;
    return type_ == kProxyAuthentication ? "Login to this secure proxy server." : "Login to this secure server.";
}

int StreamAuthenticationDialog::numberOfSections() const
{
    // Section 0 holds user and password; NTLM adds section 1 for the domain.
    // loginWithCredentialsFromDialog() reads the fields by these positions, so change both
    // together.
    return isNTLM() ? 2 : 1;
}

int StreamAuthenticationDialog::numberOfRows(int section) const
{
    return section == 0 ? 2 : 1;
}

std::string StreamAuthenticationDialog::placeholder(int section, int row) const
{
    if (section == 0)
        return row == 0 ? "User" : "Password";
    return "Domain";
}

bool StreamAuthenticationDialog::isSecureEntry(int section, int row) const
{
    return section == 0 && row == 1;
}

std::optional<std::string> StreamAuthenticationDialog::headerTitle(int section) const
{
    if (section != 0 || request_->authenticationRealm().empty())
        return std::nullopt;
    return request_->authenticationRealm();
}

float StreamAuthenticationDialog::headerHeight(int section, bool tablet) const
{
    if (section != 0)
        return 0;
    return tablet ? kTabletHeaderHeight : kPhoneHeaderHeight;
}

std::optional<std::string> StreamAuthenticationDialog::footerTitle(int section) const
{
    if (section != numberOfSections() - 1)
        return std::nullopt;
    auto url = request_->url();
    const bool secureURL = url && url->scheme() == "https";
    // A request without a URL counts as not https, so Basic then gives the warning.
    if (scheme() == net::kHTTPAuthenticationSchemeBasic && !secureURL)
        return "Password will be sent in the clear.";
    return "Password will be sent securely.";
}

float StreamAuthenticationDialog::footerHeight(int section) const
{
    return section == numberOfSections() - 1 ? kFooterHeight : 0;
}

// ---- Answering -------------------------------------------------------------------------------------

std::vector<fd::Ref<StreamHTTPRequest>> StreamAuthenticationDialog::requestsRequiringTheseCredentials() const
{
    std::vector<fd::Ref<StreamHTTPRequest>> sharing;
    const auto own = request_->url();
    // A match needs both URLs. A waiting request for port 8443 is not served by an answer given
    // for port 443 on the same host.
    for (const auto& waiting : state().waiting) {
        const auto other = waiting->url();
        if (waiting->authenticationNeeded() != request_->authenticationNeeded() || !own || !other)
            continue;
        if (other->host() != own->host() || other->port() != own->port() || other->scheme() != own->scheme())
            continue;
        if (waiting->authenticationRealm() != request_->authenticationRealm())
            continue;
        sharing.push_back(waiting);
    }
    // The own request is not taken from the queue, so it is added here, even when its URL is null
    // and nothing else matched.
    sharing.push_back(request_);
    return sharing;
}

void StreamAuthenticationDialog::loginWithCredentialsFromDialog()
{
    auto presenter = StreamAuthenticationDialog::presenter();
    auto text = [&](int section, int row) {
        return presenter ? presenter->fieldText(*this, section, row) : std::string();
    };
    const std::string user = text(0, 0);
    const std::string password = text(0, 1);
    // Read once before the loop, since it depends on request_, which is itself retried there.
    const bool ntlm = isNTLM();
    const std::string domain = ntlm ? text(1, 0) : std::string();
    // The loop runs over a returned copy, so removeWaiting() can shorten the queue without
    // disturbing it.
    for (const auto& request : requestsRequiringTheseCredentials()) {
        if (type_ == kProxyAuthentication) {
            request->setProxyUsername(user);
            request->setProxyPassword(password);
            if (ntlm)
                request->setProxyDomain(domain);
        } else {
            request->setUsername(user);
            request->setPassword(password);
            if (ntlm)
                request->setDomain(domain);
        }
        request->retryUsingSuppliedCredentials();
        removeWaiting(request);
    }
    // Comes after the loop: the next dialog is chosen from the queue, which must no longer hold
    // requests answered here.
    dismiss();
}

void StreamAuthenticationDialog::cancelAuthenticationFromDialog()
{
    for (const auto& request : requestsRequiringTheseCredentials()) {
        request->cancelAuthentication();
        removeWaiting(request);
    }
    dismiss();
}

} // namespace tov
