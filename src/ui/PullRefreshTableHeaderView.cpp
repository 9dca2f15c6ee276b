// The older header's layout, texts and inset handling.
#include "ui/PullRefreshTableHeaderView.h"

#include "foundation/DateFormat.h"
#include "foundation/UserDefaults.h"
#include "graphics/Context.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"

#include <numbers>

namespace tov {

using ui::Color;
using ui::Rect;

namespace {

// Pull distance in points past the top. The scroll handler compares it with a negative content
// offset, so a pull of 70 points reads as y = -70 and passes.
constexpr double kPullTrigger = 65;
// Top inset that keeps the header in view during a load. It is smaller than the trigger, so a list
// released at the trigger point settles back by 5 points.
constexpr double kLoadingInset = 60;
constexpr double kArrowFlipSeconds = 0.18;

ui::Ref<ui::UILabel> headerLabel(const Rect& frame, const gfx::Font& font, const Color& colour)
{
    auto label = fd::make<ui::UILabel>(frame);
    label->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth);
    label->setFont(font);
    label->setTextColor(colour);
    label->setShadowColor(Color::grey(0.9));
    label->setShadowOffset({0, 1});
    label->setBackgroundColor(Color::clear());
    label->setTextAlignment(gfx::TextAlignment::Center);
    return label;
}

// Reads the whole inset and writes it back, so the left, bottom and right edges set by others
// survive.
void setTopInset(ui::UIScrollView& scrollView, double top)
{
    ui::EdgeInsets inset = scrollView.contentInset();
    inset.top = top;
    scrollView.setContentInset(inset);
}

} // namespace

ui::Ref<gfx::Image> PullRefreshTableHeaderView::blueArrowImage()
{
    // Drawn once on first use and then shared by every header that takes the default arrow.
    static const ui::Ref<gfx::Image> image = [] {
        gfx::BitmapContext c(ui::Size{30, 55}, gfx::Opacity::Transparent, 2);
        c.setFillColor(Color::rgb(52 / 255.0, 120 / 255.0, 200 / 255.0));
        // The shaft ends at y = 38 while the head starts at y = 33, so the two shapes overlap and
        // leave no gap.
        c.fillRect({{12, 2}, {6, 36}});
        c.beginPath();
        c.moveTo({2, 33});
        c.addLineTo({28, 33});
        c.addLineTo({15, 53});
        c.closePath();
        c.fillPath();
        return c.makeImage();
    }();
    return image;
}

PullRefreshTableHeaderView::PullRefreshTableHeaderView(const Rect& frame)
    : PullRefreshTableHeaderView(frame, blueArrowImage(), Color::rgb(87 / 255.0, 108 / 255.0, 137 / 255.0))
{}

PullRefreshTableHeaderView::PullRefreshTableHeaderView(const Rect& frame, ui::Ref<gfx::Image> arrow, const Color& text)
    : UIView(frame)
{
    // Subviews are placed up from the bottom edge, so a taller frame only adds empty space above
    // them. With h = 200 the arrow spans y 135 to 190 and the status text starts at 152.
    const double h = frame.height(), w = frame.width();
    setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth);
    setBackgroundColor(Color::rgb(226 / 255.0, 231 / 255.0, 237 / 255.0));
    lastUpdatedLabel_ = headerLabel({{0, h - 30}, {w, 20}}, gfx::Font::systemFont(12), text);
    addSubview(lastUpdatedLabel_);
    statusLabel_ = headerLabel({{0, h - 48}, {w, 20}}, gfx::Font::boldSystemFont(13), text);
    addSubview(statusLabel_);
    arrowImage_ = fd::make<ui::UIImageView>(Rect{{25, h - 65}, {30, 55}});
    arrowImage_->setImage(std::move(arrow));
    arrowImage_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
    addSubview(arrowImage_);
    activityView_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    activityView_->setFrame({{25, h - 38}, {20, 20}});
    addSubview(activityView_);
    state_ = PullRefreshState::Loading; // so that the first setState applies
    setState(PullRefreshState::Normal);
}

PullRefreshTableHeaderView::~PullRefreshTableHeaderView() = default;

void PullRefreshTableHeaderView::setDelegate(const ui::Weak<PullRefreshTableHeaderDelegate>& delegate)
{
    delegate_ = delegate;
    refreshLastUpdatedDate();
}

// Asks the delegate for the date each time. Without a delegate or a date the label is emptied, and
// the string saved earlier stays in the defaults.
void PullRefreshTableHeaderView::refreshLastUpdatedDate()
{
    PullRefreshTableHeaderDelegate* d = delegate();
    const std::optional<fd::Date> date = d ? d->pullRefreshTableHeaderDataSourceLastUpdated(*this) : std::nullopt;
    if (!date) {
        lastUpdatedLabel_->setText({});
        return;
    }
    const std::string pattern = fd::stylePattern(fd::DateStyle::Short, fd::DateStyle::Short);
    lastUpdatedLabel_->setText("最后更新: " + fd::formatDate(*date, pattern));
    // What is saved is the label's finished text, prefix included, not a date that could be parsed
    // back.
    const auto defaults = fd::UserDefaults::standard();
    (void)defaults->set(kPullRefreshLastRefreshKey, lastUpdatedLabel_->text());
    (void)defaults->synchronize();
}

void PullRefreshTableHeaderView::setState(PullRefreshState state)
{
    if (state == state_)
        return;
    const PullRefreshState previous = state_;
    state_ = state;
    auto flip = [this](const ui::AffineTransform& t) {
        ui::UIView::animateWithDuration(kArrowFlipSeconds, [&] { arrowImage_->setTransform(t); });
    };
    switch (state) {
    case PullRefreshState::Pulling:
        statusLabel_->setText("松开即可刷新");
        flip(ui::AffineTransform::rotation(std::numbers::pi));
        break;
    case PullRefreshState::Normal:
        statusLabel_->setText("下拉可以刷新");
        // Only a pull that is backed off turns the arrow visibly. After a load the arrow is still
        // rotated but hidden, so it is reset at once, before it is shown again.
        if (previous == PullRefreshState::Pulling)
            flip(ui::AffineTransform::identity());
        else
            arrowImage_->setTransform(ui::AffineTransform::identity());
        activityView_->stopAnimating();
        arrowImage_->setHidden(false);
        refreshLastUpdatedDate();
        break;
    case PullRefreshState::Loading:
        statusLabel_->setText("加载中");
        activityView_->startAnimating();
        arrowImage_->setHidden(true);
        break;
    }
}

// Reports the data source's own answer, which is separate from state_; without a delegate it is
// false.
bool PullRefreshTableHeaderView::isLoading()
{
    PullRefreshTableHeaderDelegate* d = delegate();
    return d && d->pullRefreshTableHeaderDataSourceIsLoading(*this);
}

void PullRefreshTableHeaderView::pullRefreshScrollViewDidScroll(ui::UIScrollView& scrollView)
{
    const double y = scrollView.contentOffset().y;
    if (state_ == PullRefreshState::Loading) {
        // The inset follows the pull, held between 0 and 60: y = -80 gives 60, y = -25 gives 25
        // and y = 10 gives 0. Section headers and content can thus scroll up without a fixed gap
        // above them.
        setTopInset(scrollView, std::min(std::max(-y, 0.0), kLoadingInset));
        return;
    }
    // Movement after the finger lifts must not change the state; only a live drag arms or disarms
    // the refresh.
    if (!scrollView.isDragging() || isLoading())
        return;
    if (state_ == PullRefreshState::Normal && y < -kPullTrigger)
        setState(PullRefreshState::Pulling);
    else if (state_ == PullRefreshState::Pulling && y > -kPullTrigger && y < 0)
        setState(PullRefreshState::Normal);
    if (scrollView.contentInset().top != 0)
        setTopInset(scrollView, 0);
}

void PullRefreshTableHeaderView::pullRefreshScrollViewDidEndDragging(ui::UIScrollView& scrollView)
{
    // Holds a reference to this view until the end, since a delegate callback may drop the last
    // other one.
    const ui::Ref<ui::UIView> keep = ref();
    if (scrollView.contentOffset().y <= -kPullTrigger && !isLoading()) {
        if (PullRefreshTableHeaderDelegate* d = delegate())
            d->pullRefreshTableHeaderDidTriggerRefresh(*this);
        setState(PullRefreshState::Loading);
        ui::UIView::animateWithDuration(0.2, [&] { setTopInset(scrollView, kLoadingInset); });
    }
    const double bottom = scrollView.contentOffset().y + scrollView.frame().height();
    // Asks isLoading() again, so a refresh that the delegate has just started, and reports,
    // suppresses the bottom trigger. For example, offset 500 plus height 480 gives 980, which
    // passes the end of content 960 high.
    if (scrollView.contentSize().height < bottom && !isLoading())
        if (PullRefreshTableHeaderDelegate* d = delegate())
            d->pullRefreshTableHeaderDidTriggerToBottom();
}

void PullRefreshTableHeaderView::pullRefreshScrollViewDataSourceDidFinishedLoading(ui::UIScrollView& scrollView)
{
    ui::UIView::animateWithDuration(0.3, [&] {
        setTopInset(scrollView, 0);
        // A list still under the finger keeps its offset. Otherwise the jump to 0 is itself
        // unanimated and takes its motion from the enclosing block.
        if (!scrollView.isDragging() && scrollView.contentOffset().y < 0)
            scrollView.setContentOffset({scrollView.contentOffset().x, 0}, false);
    });
    setState(PullRefreshState::Normal);
}

} // namespace tov
