// The dialog that asks the user for a server's or a proxy's credentials when
// a request is challenged: one dialog at a time, the requests challenged
// meanwhile waiting in arrival order; Login or Cancel serves every waiting
// request with the same kind of challenge, host, port, scheme and realm.
//
// This is the dialog's logic (texts, table contents, the waiting queue);
// what shows it is a presenter installed by the view side. Without a
// presenter no dialog can be shown and the request is not kept waiting.
// Main thread only.
#pragma once

#include "foundation/Object.h"

#include <optional>
#include <string>
#include <vector>

namespace tov {

class StreamHTTPRequest;
class StreamAuthenticationDialog;

// Shows dialogs on screen.
class StreamAuthenticationDialogPresenter {
public:
    virtual ~StreamAuthenticationDialogPresenter() = default;
    // Presents the dialog modally (its bar, table and fields from the dialog's answers).
    virtual void showDialog(StreamAuthenticationDialog& dialog) = 0;
    // Dismisses it, animated; once it has disappeared, calls dialog.didDisappear().
    virtual void dismissDialog(StreamAuthenticationDialog& dialog) = 0;
    // The text of the field at a row of a section ("" when it holds none).
    virtual std::string fieldText(const StreamAuthenticationDialog& dialog, int section, int row) const = 0;
};

class StreamAuthenticationDialog : public fd::Object {
public:
    enum Type : int { kServerAuthentication = 0, kProxyAuthentication = 1 };

    static constexpr float kPhoneHeaderHeight = 30;
    static constexpr float kTabletHeaderHeight = 54;
    static constexpr float kFooterHeight = 30;

    // The one way in: shows a dialog for the request, or queues the request
    // while another dialog is shown.
    static void presentAuthenticationDialogForRequest(const fd::Ref<StreamHTTPRequest>& request);
    static void setPresenter(fd::Ref<StreamAuthenticationDialogPresenter> presenter);
    static fd::Ref<StreamAuthenticationDialogPresenter> presenter();
    // The dialog shown now, if any; the requests waiting for one.
    static fd::Ref<StreamAuthenticationDialog> currentDialog();
    static std::vector<fd::Ref<StreamHTTPRequest>> waitingRequests();
    // Dismisses the current dialog.
    static void dismissCurrent();

    explicit StreamAuthenticationDialog(fd::Ref<StreamHTTPRequest> request);

    const fd::Ref<StreamHTTPRequest>& request() const { return request_; }
    int type() const { return type_; }

    void show();
    void dismiss();
    // The presenter's word that the dialog has gone: the next waiting request gets its dialog.
    void didDisappear();
    void presentNextDialog();

    // ---- What the view shows ---------------------------------------------------------------
    // The bar's title: the proxy host, or the server's host.
    std::string title() const;
    // The bar's prompt, shown in portrait orientations only.
    std::optional<std::string> prompt(bool portrait) const;
    int numberOfSections() const;
    int numberOfRows(int section) const;
    std::string placeholder(int section, int row) const;
    bool isSecureEntry(int section, int row) const;
    std::optional<std::string> headerTitle(int section) const;
    float headerHeight(int section, bool tablet) const;
    std::optional<std::string> footerTitle(int section) const;
    float footerHeight(int section) const;

    // The waiting requests this dialog's answer serves, then its own request.
    std::vector<fd::Ref<StreamHTTPRequest>> requestsRequiringTheseCredentials() const;
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();

private:
    // The scheme of the challenge being answered: the proxy's or the server's.
    const std::string& scheme() const;
    bool isNTLM() const;

    fd::Ref<StreamHTTPRequest> request_;
    int type_ = kServerAuthentication;
};

} // namespace tov
