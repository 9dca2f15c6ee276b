// What shows the stream requests' authentication dialog: a modal controller
// with a bar (Cancel, the host, Login) and a grouped table of text fields
// for the user name, the password and, for NTLM, the domain. The prompt
// above the bar shows in portrait orientations. install() makes it the
// dialog's presenter.
//
// Not done here: the device sends no orientation changes (the emulated
// phone stays in portrait); orientationChanged() lays the dialog out for a
// given orientation when called. The phone layout only (no tablet sheet).
#pragma once

#include "foundation/NotificationCenter.h"
#include "http/stream/StreamAuthenticationDialog.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

#include <map>
#include <utility>

namespace tov::ui {
class UINavigationBar;
class UINavigationItem;
class UILabel;
class UITextField;
} // namespace tov::ui

namespace tov {

enum class StreamDialogOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

class StreamAuthenticationDialogController : public ui::UIViewController,
                                             public ui::UITableViewDataSource,
                                             public ui::UITableViewDelegate {
public:
    static constexpr double kPromptHeight = 30;

    explicit StreamAuthenticationDialogController(fd::Ref<StreamAuthenticationDialog> dialog);
    ~StreamAuthenticationDialogController() override;

    const fd::Ref<StreamAuthenticationDialog>& dialog() const { return dialog_; }
    // Builds the bar and the table, and makes the user field the first responder.
    void show();
    void showTitle();
    ui::UITextField* usernameField() const { return textFieldInRow(0, 0); }
    ui::UITextField* passwordField() const { return textFieldInRow(1, 0); }
    ui::UITextField* domainField() const { return textFieldInRow(0, 1); }
    ui::UITextField* textFieldInRow(int row, int section) const;
    ui::UITableView* tableView() const { return tableView_.get(); }
    ui::UINavigationBar* bar() const { return bar_.get(); }
    void keyboardWillShow(const fd::Notification& notification);
    void orientationChanged(StreamDialogOrientation orientation);

    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    int numberOfSectionsInTableView(ui::UITableView&) override;
    int numberOfRowsInSection(ui::UITableView&, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(ui::UITableView&, int section) override;
    std::optional<std::string> titleForFooterInSection(ui::UITableView&, int section) override;
    double heightForHeaderInSection(ui::UITableView&, int section) override;
    double heightForFooterInSection(ui::UITableView&, int section) override;

private:
    void layOutBelowBar();

    fd::Ref<StreamAuthenticationDialog> dialog_;
    fd::Ref<ui::UILabel> prompt_;
    fd::Ref<ui::UINavigationBar> bar_;
    fd::Ref<ui::UINavigationItem> item_;
    fd::Ref<ui::UITableView> tableView_;
    std::map<std::pair<int, int>, fd::Ref<ui::UITableViewCell>> cells_;
    StreamDialogOrientation orientation_ = StreamDialogOrientation::Portrait;
    fd::ObserverToken keyboardObserver_ = 0;
};

class StreamAuthenticationDialogView : public StreamAuthenticationDialogPresenter {
public:
    // Makes a view the dialog's presenter.
    static void install();

    void showDialog(StreamAuthenticationDialog& dialog) override;
    void dismissDialog(StreamAuthenticationDialog& dialog) override;
    std::string fieldText(const StreamAuthenticationDialog& dialog, int section, int row) const override;

    // The controller showing the dialog, if any.
    fd::Ref<StreamAuthenticationDialogController> controllerFor(const StreamAuthenticationDialog& dialog) const;

private:
    // The hidden controller that presents the dialogs, made on first use.
    ui::UIViewController& presentingController();

    fd::Ref<ui::UIViewController> presenting_;
    std::vector<fd::Ref<StreamAuthenticationDialogController>> shown_;
};

} // namespace tov
