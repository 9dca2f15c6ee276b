// The keyboard-aware form screen.
#include "ui/BaseScrollViewController.h"

#include "core/Tool.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "ui/ViewCategories.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"

namespace tov {

// Keeps a form usable while the keyboard is up by resizing the scroll view that holds it.
// viewDidLoad makes the scroll view, and setMainSubView fills it and sets its content size.
// Between viewWillAppear and viewWillDisappear the screen listens for keyboard and editing
// notifications. Showing the keyboard saves the full height once, shortens the scroll view and
// scrolls to the edited field; hiding it restores that height and pulls the offset back into
// range.
TOV_DEFINE_OBJECT(BaseScrollViewController);

namespace basescroll_detail {

// Refuses the touches that begin in a text view or a control: those take
// their own taps, as on the phone.
class TextViewTouchFilter : public ui::UIGestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldReceiveTouch(ui::UIGestureRecognizer&, const ui::UITouch& touch) override
    {
        // Walks up from the touched view, because the touch may land on a subview inside the
        // control or text view.
        for (const ui::UIView* view = touch.view(); view; view = view->superview()) {
            if (view->isKindOfClass("UITextView") || view->isKindOfClass("UIControl"))
                return false;
        }
        return true;
    }
};

const std::shared_ptr<TextViewTouchFilter>& textViewTouchFilter()
{
    // One stateless filter serves every form, and the static keeps it alive for as long as
    // recognizers may ask it.
    static const auto filter = std::make_shared<TextViewTouchFilter>();
    return filter;
}

} // namespace basescroll_detail

void BaseScrollViewController::viewDidLoad()
{
    // The base's viewDidLoad calls InitView, so an InitView override runs before the scroll view
    // below is made. Work that needs the scroll view belongs after this call or in
    // baseViewDidLoadBlock_.
    BaseViewController::viewDidLoad();
    mainScrollView_ = fd::make<ui::UIScrollView>(ui::Rect{{0, 0}, {320, Tool::getMainViewHeight()}});
    mainScrollView_->setDelegate(fd::weakAs<ui::UIScrollViewDelegate>(this));
    view().addSubview(mainScrollView_);
    if (hasTextField_) {
        // Held weakly so that the tap block, attached to this view, does not keep the view alive.
        fd::Weak<ui::UIView> root = viewRef();
        UIViewWhenTappedBlocks::whenTapped(view(), [root] {
            if (auto view = root.lock())
                view->endEditing(true);
        });
        // Text views and controls take their own taps.
        for (const auto& recognizer : view().gestureRecognizers())
            recognizer->setDelegate(basescroll_detail::textViewTouchFilter());
    }
    if (baseViewDidLoadBlock_)
        baseViewDidLoadBlock_();
}

// Call after the view has loaded, as the scroll view must exist. Null resets the content size and
// leaves earlier subviews in place. A later change of the subview's size does not reach the
// content size by itself.
void BaseScrollViewController::setMainSubView(const fd::Ref<ui::UIView>& view)
{
    if (!view) {
        mainScrollView_->setContentSize({});
        return;
    }
    mainScrollView_->addSubview(view);
    mainScrollView_->setContentSize(view->frame().size);
}

void BaseScrollViewController::showNavWithTitle(std::optional<std::string> title, fd::Ref<gfx::Image> leftImage,
                                                fd::Ref<gfx::Image> leftHighlightedImage, Action leftAction,
                                                fd::Ref<gfx::Image> rightImage, Action rightAction)
{
    BaseViewController::showNavWithTitle(std::move(title), std::move(leftImage), std::move(leftHighlightedImage),
                                         std::move(leftAction), std::move(rightImage), std::move(rightAction));
    // The height is read again after the bar is set up, and the scroll view must already exist
    // here.
    UIViewCustom::setSize(*mainScrollView_, {320, Tool::getMainViewHeight()});
    view().bringSubviewToFront(mainScrollView_.get());
}

void BaseScrollViewController::viewWillAppear(bool animated)
{
    auto& center = fd::NotificationCenter::defaultCenter();
    fd::Weak<BaseScrollViewController> self = std::static_pointer_cast<BaseScrollViewController>(shared_from_this());
    // Dropping the old subscriptions first keeps a repeated appearance from handling each
    // notification twice.
    keyboard_.clear();
    keyboard_.push_back(
        center.subscribe(self, ui::kUIKeyboardWillShowNotification, fd::Value(), [self](const fd::Notification& n) {
            if (auto s = self.lock())
                s->keyboardWillShow(n);
        }));
    keyboard_.push_back(
        center.subscribe(self, ui::kUIKeyboardWillHideNotification, fd::Value(), [self](const fd::Notification& n) {
            if (auto s = self.lock())
                s->keyboardWillHide(n);
        }));
    // Editing that moves to another field while the keyboard stays up.
    for (const char* began :
         {ui::kUITextFieldTextDidBeginEditingNotification, ui::kUITextViewTextDidBeginEditingNotification}) {
        keyboard_.push_back(center.subscribe(self, began, fd::Value(), [self](const fd::Notification&) {
            auto s = self.lock();
            // With the keyboard still down there is nothing to do yet: keyboardWillShow scrolls to
            // the field once the form has been shortened.
            if (!s || !ui::UIKeyboard::isVisible())
                return;
            if (ui::UIView* responder = s->firstResponderInForm())
                s->showFirstResponder(*responder);
        }));
    }
    BaseViewController::viewWillAppear(animated);
}

void BaseScrollViewController::viewWillDisappear(bool animated)
{
    BaseViewController::viewWillDisappear(animated);
    keyboard_.clear();
}

// Changes the height with the keyboard's own duration and curve, so both move together. Starting
// from the current state lets a hide that interrupts a show continue from where the form is.
void BaseScrollViewController::resizeWithKeyboard(const fd::Notification& notification, double height)
{
    const fd::Value& info = notification.userInfo;
    const double duration = info[ui::kUIKeyboardAnimationDurationUserInfoKey].doubleValue();
    const auto curve = static_cast<ui::UIViewAnimationCurve>(info[ui::kUIKeyboardAnimationCurveUserInfoKey].intValue());
    fd::Ref<ui::UIScrollView> scroll = mainScrollView_;
    ui::UIView::animateWithDuration(
        duration, 0, ui::UIViewAnimationOptions::BeginFromCurrentState | ui::animationOptionsForCurve(curve),
        [scroll, height] { UIViewCustom::setHeight(*scroll, height); });
}

void BaseScrollViewController::keyboardWillShow(const fd::Notification& notification)
{
    if (!mainScrollView_)
        return;
    // A value up to 1 means no height is saved yet. Later notifications, such as a keyboard
    // changing its size, find the form already shortened and must not overwrite the full height.
    if (scrollHeight_ <= 1.0)
        scrollHeight_ = UIViewCustom::height(mainScrollView_.get());
    const ui::Rect end = ui::rectFromValue(notification.userInfo[ui::kUIKeyboardFrameEndUserInfoKey]);
    const double keyboard = view().convertRectToView(end, nullptr).size.height;
    // With a main view of 504 points and a keyboard of 216 the form becomes 288 high. This comes
    // before the scroll below, since what counts as visible depends on the height.
    resizeWithKeyboard(notification, Tool::getMainViewHeight() - keyboard);
    if (ui::UIView* responder = firstResponderInForm())
        showFirstResponder(*responder);
}

ui::UIView* BaseScrollViewController::firstResponderInForm() const
{
    auto* responder = dynamic_cast<ui::UIView*>(ui::UIApplication::sharedApplication().firstResponder());
    // The scroll view itself is ruled out separately because a view counts as its own descendant.
    if (!responder || !mainScrollView_ || responder == mainScrollView_.get() ||
        !responder->isDescendantOfView(mainScrollView_.get()))
        return nullptr;
    return responder;
}

void BaseScrollViewController::showFirstResponder(ui::UIView& responder)
{
    // Converted to the scroll view's coordinates, as the field may sit several views deep.
    const ui::Rect frame = responder.convertRectToView(responder.bounds(), mainScrollView_.get());
    mainScrollView_->scrollRectToVisible(frame, true);
}

void BaseScrollViewController::keyboardWillHide(const fd::Notification& notification)
{
    if (!mainScrollView_)
        return;
    // Falls back to the main view's height when no keyboard has been shown on this screen.
    const double height = scrollHeight_ > 1.0 ? scrollHeight_ : Tool::getMainViewHeight();
    resizeWithKeyboard(notification, height);
    fd::logDebug("height:%f", height);
    // A form scrolled to a field comes back as far as its full height lets it.
    const ui::Point offset = mainScrollView_->contentOffset();
    // Read after the resize, so it reflects the full height. Content of 700 in a height of 504
    // allows an offset of 196; a form scrolled to 300 returns to 196, one at 100 stays.
    const double most = mainScrollView_->maximumOffset().y;
    if (offset.y > most)
        mainScrollView_->setContentOffset({offset.x, most}, true);
}

} // namespace tov
