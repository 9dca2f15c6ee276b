// The authentication dialog on the view layer.
#include "ui/StreamAuthenticationDialogView.h"

#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <numbers>

namespace tov {

using ui::Rect;
using ui::UIViewAutoresizing;

namespace {

// Runs the form that asks for stream credentials: a controller builds the prompt, bar and grouped
// table, and a presenter opens and closes such controllers. The dialog object supplies the texts,
// sections and row kinds, and the bar buttons only call back into it. Typed text lives in the text
// fields of the cached cells, where the presenter's fieldText reads it on request. The presenter's
// shown_ list ties a dialog to its controller from showDialog until dismissDialog, so text must be
// read before the dismissal.
bool isPortrait(StreamDialogOrientation orientation)
{
    return orientation == StreamDialogOrientation::Portrait ||
           orientation == StreamDialogOrientation::PortraitUpsideDown;
}

} // namespace

// ---- The controller ---------------------------------------------------------------------------

StreamAuthenticationDialogController::StreamAuthenticationDialogController(fd::Ref<StreamAuthenticationDialog> dialog)
    : dialog_(std::move(dialog))
{}

StreamAuthenticationDialogController::~StreamAuthenticationDialogController()
{
    // show() registers the observer, so a controller that was never shown has nothing to remove.
    if (keyboardObserver_)
        fd::NotificationCenter::defaultCenter().removeObserver(keyboardObserver_);
}

void StreamAuthenticationDialogController::show()
{
    auto& root = view();
    // Walks a copy of the list, because removing a subview changes the list being walked. cells_
    // is not cleared, so a repeated show() puts the same cells, with their typed text, into the
    // new table.
    for (auto subview : std::vector<fd::Ref<ui::UIView>>(root.subviews()))
        subview->removeFromSuperview();
    root.setBackgroundColor(ui::Color::hex(0xEFEFF4));

    prompt_ = fd::make<ui::UILabel>(Rect{{0, 0}, {root.bounds().size.width, kPromptHeight}});
    prompt_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth);
    prompt_->setFont(gfx::Font::systemFont(13));
    prompt_->setTextAlignment(gfx::TextAlignment::Center);
    prompt_->setTextColor(ui::Color::grey(0.35));
    root.addSubview(prompt_);

    bar_ = fd::make<ui::UINavigationBar>(Rect{{0, 0}, {root.bounds().size.width, 44}});
    bar_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth);
    item_ = fd::make<ui::UINavigationItem>(dialog_->title());
    // The controller owns item_ and through it the buttons; a strong reference in their handlers
    // would close a cycle and keep the controller alive for good.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    auto cancel = fd::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Cancel, [weak](ui::UIBarButtonItem&) {
        if (auto self = std::static_pointer_cast<StreamAuthenticationDialogController>(weak.lock()))
            self->dialog_->cancelAuthenticationFromDialog();
    });
    auto login = fd::make<ui::UIBarButtonItem>("Login", ui::UIBarButtonItemStyle::Done, [weak](ui::UIBarButtonItem&) {
        if (auto self = std::static_pointer_cast<StreamAuthenticationDialogController>(weak.lock()))
            self->dialog_->loginWithCredentialsFromDialog();
    });
    item_->setLeftBarButtonItem(cancel);
    item_->setRightBarButtonItem(login);
    bar_->setItems({item_}, false);
    root.addSubview(bar_);

    tableView_ = fd::make<ui::UITableView>(Rect{}, ui::UITableViewStyle::Grouped);
    tableView_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
    // Needs a controller already held by a shared reference, so show() cannot be called from the
    // constructor.
    auto self = std::static_pointer_cast<StreamAuthenticationDialogController>(shared_from_this());
    tableView_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
    tableView_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
    root.addSubview(tableView_);
    // Gives the table its frame, and must come before the reload: a cell takes its width from the
    // table when it is made and is then cached, so an earlier reload would build cells of width 0.
    showTitle();
    tableView_->reloadData();
    // Makes the table ask for its cells now; until it does, cells_ is empty and there is no field
    // to focus.
    tableView_->layoutIfNeeded();
    // showDialog calls show() before presenting, when the root may have no window yet;
    // viewWillAppear then sets the focus.
    if (auto* field = usernameField(); field && root.window())
        field->becomeFirstResponder();

    // Registers once however often show() runs, since the destructor removes just one observer.
    if (!keyboardObserver_)
        keyboardObserver_ = fd::NotificationCenter::defaultCenter().addObserver(
            weak, ui::kUIKeyboardWillShowNotification, fd::Value(), [weak](const fd::Notification& note) {
                if (auto s = std::static_pointer_cast<StreamAuthenticationDialogController>(weak.lock()))
                    s->keyboardWillShow(note);
            });
}

void StreamAuthenticationDialogController::showTitle()
{
    const auto prompt = dialog_->prompt(isPortrait(orientation_));
    prompt_->setText(prompt.value_or(""));
    // Must be set before the layout, which reads the hidden flag to decide whether to leave room
    // for the prompt. An empty but present prompt still takes its strip.
    prompt_->setHidden(!prompt);
    layOutBelowBar();
}

void StreamAuthenticationDialogController::layOutBelowBar()
{
    auto& root = view();
    // With a root 480 high and no prompt, the bar covers 0 to 44 and the table gets the remaining
    // 436; a prompt moves both down by kPromptHeight and shortens the table by as much.
    const double top = prompt_->isHidden() ? 0 : kPromptHeight;
    bar_->setFrame(Rect{{0, top}, {root.bounds().size.width, 44}});
    const double below = top + bar_->frame().size.height;
    tableView_->setFrame(Rect{{0, below}, {root.bounds().size.width, root.bounds().size.height - below}});
}

ui::UITextField* StreamAuthenticationDialogController::textFieldInRow(int row, int section) const
{
    // The key is section first, the reverse of the parameter order. A row the table has not asked
    // for yet has no entry and gives null. The returned pointer is owned by the cell.
    auto cell = cells_.find({section, row});
    if (cell == cells_.end())
        return nullptr;
    // The cell's own image view and label come first.
    for (const auto& subview : cell->second->contentView().subviews())
        if (auto* field = dynamic_cast<ui::UITextField*>(subview.get()))
            return field;
    return nullptr;
}

void StreamAuthenticationDialogController::keyboardWillShow(const fd::Notification& notification)
{
    const Rect end = ui::rectFromValue(notification.userInfo[ui::kUIKeyboardFrameEndUserInfoKey]);
    // A keyboard 216 high gives a bottom inset of 216, so the last rows can be scrolled clear of
    // it while the table keeps its frame.
    const ui::EdgeInsets insets{0, 0, end.size.height, 0};
    tableView_->setContentInset(insets);
    tableView_->setScrollIndicatorInsets(insets);
}

void StreamAuthenticationDialogController::orientationChanged(StreamDialogOrientation orientation)
{
    orientation_ = orientation;
    showTitle();
    double angle = 0;
    switch (orientation) {
    case StreamDialogOrientation::PortraitUpsideDown: angle = std::numbers::pi; break;
    case StreamDialogOrientation::LandscapeLeft: angle = std::numbers::pi / 2; break;
    case StreamDialogOrientation::LandscapeRight: angle = -std::numbers::pi / 2; break;
    case StreamDialogOrientation::Portrait: break;
    }
    Rect frame = ui::UIScreen::mainScreen().applicationFrame();
    // The application frame is taken as portrait: 320 by 460 becomes 460 by 320 for a form turned
    // on its side.
    if (!isPortrait(orientation))
        std::swap(frame.size.width, frame.size.height);
    auto& root = view();
    const auto transform = root.transform();
    // A frame is only meaningful under the identity transform, so the size is set there. The old
    // transform is put back so that the animation starts from the angle now on screen.
    root.setTransform(ui::AffineTransform::identity());
    root.setFrame(Rect{{0, 0}, frame.size});
    root.setTransform(transform);
    auto rootRef = viewRef();
    ui::UIView::animateWithDuration(0.3, [rootRef, angle, frame] {
        rootRef->setTransform(ui::AffineTransform::rotation(angle));
        // Once rotated, the frame is the bounding box: 460 by 320 turned a quarter reads as 320 by
        // 460 again. Only its origin has to move to match the application frame.
        Rect moved = rootRef->frame();
        moved.origin = frame.origin;
        rootRef->setFrame(moved);
    });
}

void StreamAuthenticationDialogController::viewWillAppear(bool animated)
{
    ui::UIViewController::viewWillAppear(animated);
    // Shown before it was presented: the first field takes the keyboard now that it is on screen.
    if (auto* field = usernameField(); field && !field->isFirstResponder())
        field->becomeFirstResponder();
}

void StreamAuthenticationDialogController::viewDidDisappear(bool animated)
{
    ui::UIViewController::viewDidDisappear(animated);
    dialog_->didDisappear();
}

int StreamAuthenticationDialogController::numberOfSectionsInTableView(ui::UITableView&)
{
    return dialog_->numberOfSections();
}

int StreamAuthenticationDialogController::numberOfRowsInSection(ui::UITableView&, int section)
{
    return dialog_->numberOfRows(section);
}

fd::Ref<ui::UITableViewCell> StreamAuthenticationDialogController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                         ui::IndexPath path)
{
    // Creates an empty entry on the first request, filled in below through the reference. Cells
    // are kept per row and not reused for others, so text in a row scrolled out of view can still
    // be read.
    auto& cell = cells_[{path.section, path.row}];
    if (cell)
        return cell;
    cell = fd::make<ui::UITableViewCell>();
    cell->setFrame(Rect{{0, 0}, {table.bounds().size.width, 44}});
    cell->setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    auto field = fd::make<ui::UITextField>(cell->contentView().bounds().insetBy(10, 10));
    field->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
    field->setPlaceholder(dialog_->placeholder(path.section, path.row));
    field->setSecureTextEntry(dialog_->isSecureEntry(path.section, path.row));
    cell->contentView().addSubview(field);
    return cell;
}

std::optional<std::string> StreamAuthenticationDialogController::titleForHeaderInSection(ui::UITableView&, int section)
{
    return dialog_->headerTitle(section);
}

std::optional<std::string> StreamAuthenticationDialogController::titleForFooterInSection(ui::UITableView&, int section)
{
    return dialog_->footerTitle(section);
}

double StreamAuthenticationDialogController::heightForHeaderInSection(ui::UITableView&, int section)
{
    return dialog_->headerHeight(section, false);
}

double StreamAuthenticationDialogController::heightForFooterInSection(ui::UITableView&, int section)
{
    return dialog_->footerHeight(section);
}

// ---- The presenter --------------------------------------------------------------------------------

void StreamAuthenticationDialogView::install()
{
    // Each call installs a new presenter with an empty shown_ list, which cannot find dialogs
    // opened through an earlier one.
    StreamAuthenticationDialog::setPresenter(std::make_shared<StreamAuthenticationDialogView>());
}

ui::UIViewController& StreamAuthenticationDialogView::presentingController()
{
    // The host must be in a window to present from, so it is rebuilt once its view has left one.
    // Without a key window it stays detached, and the next call tries again.
    if (!presenting_ || !presenting_->view().window()) {
        presenting_ = fd::make<ui::UIViewController>();
        presenting_->view().setFrame(Rect{});
        presenting_->view().setUserInteractionEnabled(false);
        if (auto* window = ui::UIApplication::sharedApplication().keyWindow())
            window->addSubview(presenting_->viewRef());
    }
    return *presenting_;
}

void StreamAuthenticationDialogView::showDialog(StreamAuthenticationDialog& dialog)
{
    // The dialog must itself be held by a shared reference; the controller then keeps it alive
    // while it is on screen.
    auto controller = fd::make<StreamAuthenticationDialogController>(
        std::static_pointer_cast<StreamAuthenticationDialog>(dialog.shared_from_this()));
    shown_.push_back(controller);
    controller->show();
    presentingController().presentViewController(controller, true);
}

void StreamAuthenticationDialogView::dismissDialog(StreamAuthenticationDialog& dialog)
{
    auto controller = controllerFor(dialog);
    if (!controller) {
        // No view will disappear for this dialog, so the report that viewDidDisappear would send
        // is made here.
        dialog.didDisappear();
        return;
    }
    std::erase(shown_, controller);
    // shown_ has let go of the controller, so the otherwise empty completion block holds it until
    // the dismissal ends.
    controller->dismissViewControllerAnimated(true, [controller] {});
}

std::string StreamAuthenticationDialogView::fieldText(const StreamAuthenticationDialog& dialog, int section,
                                                      int row) const
{
    auto controller = controllerFor(dialog);
    auto* field = controller ? controller->textFieldInRow(row, section) : nullptr;
    // An empty result can mean an empty field, a row without a cell or a dialog that is not
    // listed; callers cannot tell these apart.
    return field ? field->text() : std::string();
}

fd::Ref<StreamAuthenticationDialogController>
StreamAuthenticationDialogView::controllerFor(const StreamAuthenticationDialog& dialog) const
{
    // Matches by address, not by content, so two dialogs with equal titles stay distinct.
    auto found = std::find_if(shown_.begin(), shown_.end(),
                              [&](const auto& controller) { return controller->dialog().get() == &dialog; });
    return found == shown_.end() ? nullptr : *found;
}

} // namespace tov
