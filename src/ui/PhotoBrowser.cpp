// The browser's paging, page reuse, preloading and toolbar state.
#include "ui/PhotoBrowser.h"

#include "foundation/RuntimeDefinition.h"
#include "ui/PhotoImageLoader.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <cmath>

namespace tov {

// Pages through photos in a horizontal scroll view, with page views only for the indices in sight.
// loadView and viewDidLoad build the view, and show places it in the key window. From then on each
// scroll event runs showPhotos, which fits the pages to the scroll view's bounds, and
// updateTollbarState, which derives the current index from the offset. Pages move between the
// visible and the reusable list, and their tag tells which photo they show. Closing takes two
// steps: the single tap, then the end of the zoom.
TOV_DEFINE_OBJECT(PhotoBrowser);

using ui::Rect;
using ui::UIViewAutoresizing;

PhotoBrowser::PhotoBrowser() = default;

PhotoBrowser::~PhotoBrowser() = default;

// Numbers the photos from 0 and marks only the one at the current index as first shown. With index
// 7 set earlier and 3 photos given now, the index becomes 2.
void PhotoBrowser::setPhotos(std::vector<fd::Ref<BrowserPhoto>> photos)
{
    photos_ = std::move(photos);
    if (photos_.size() > 1) {
        visible_.clear();
        reusable_.clear();
    }
    // An index past the end (set before the photos) opens the last one.
    if (!photos_.empty() && currentPhotoIndex_ >= photos_.size())
        currentPhotoIndex_ = static_cast<unsigned>(photos_.size() - 1);
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        photos_[i]->setIndex(static_cast<int>(i));
        photos_[i]->setFirstShow(i == currentPhotoIndex_);
    }
}

// Without photos the index is stored as given, and setPhotos limits it later. Once the view is
// loaded the scroll view moves too: index 3 at width 320 means offset 960.
void PhotoBrowser::setCurrentPhotoIndex(unsigned index)
{
    if (!photos_.empty() && index >= photos_.size())
        index = static_cast<unsigned>(photos_.size() - 1);
    currentPhotoIndex_ = index;
    for (std::size_t i = 0; i < photos_.size(); ++i)
        photos_[i]->setFirstShow(i == index);
    if (isViewLoaded() && scrollView_) {
        scrollView_->setContentOffset({scrollView_->frame().width() * index, 0});
        // Comes after the offset, because showPhotos works out its pages from the scroll view's
        // bounds.
        showPhotos();
    }
}

void PhotoBrowser::show()
{
    if (photos_.empty())
        return;
    ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window)
        return;
    window->addSubview(viewRef());
    auto self = std::static_pointer_cast<PhotoBrowser>(shared_from_this());
    // The browser needs an owner once the caller lets go of it: the root controller as its parent,
    // or else itself. photoViewDidEndZoom ends both.
    if (const auto& controller = window->rootViewController())
        controller->addChildViewController(self);
    else
        keepAlive_ = self;
    // Offset 0 is where a scroll view starts, so setting it in viewDidLoad cannot be relied on to
    // bring the scroll event that makes the first page.
    if (currentPhotoIndex_ == 0)
        showPhotos();
}

void PhotoBrowser::loadView()
{
    ui::UIApplication& app = ui::UIApplication::sharedApplication();
    // Read before the bar is hidden, so that photoViewSingleTap can put back the state found here.
    statusBarHidden_ = app.isStatusBarHidden();
    app.setStatusBarHidden(true);
    auto root = fd::make<ui::UIView>(ui::UIScreen::mainScreen().bounds());
    root->setBackgroundColor(ui::Color::black());
    setView(root);
}

void PhotoBrowser::viewDidLoad()
{
    ui::UIView& root = view();
    const Rect b = root.bounds();
    scrollView_ = fd::make<ui::UIScrollView>(b);
    scrollView_->setAutoresizingMask(UIViewAutoresizing::FlexibleWidth | UIViewAutoresizing::FlexibleHeight);
    scrollView_->setPagingEnabled(true);
    // Set before the content offset below, so that a scroll event caused by it already reaches
    // this object.
    scrollView_->setDelegate(fd::weakAs<ui::UIScrollViewDelegate>(this));
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setBackgroundColor(ui::Color::clear());
    // Four photos at width 320 give a content width of 1280. The height of 0 leaves nothing to
    // scroll vertically.
    scrollView_->setContentSize({b.width() * static_cast<double>(photos_.size()), 0});
    root.addSubview(scrollView_);
    scrollView_->setContentOffset({b.width() * currentPhotoIndex_, 0});

    toolbar_ = fd::make<PhotoToolbar>(Rect{{0, b.height() - 44}, {b.width(), 44}});
    toolbar_->setAutoresizingMask(UIViewAutoresizing::FlexibleTopMargin);
    toolbar_->setDelegate(fd::weakAs<PhotoToolbarDelegate>(this));
    // The toolbar needs the photos before updateTollbarState gives it an index to look up.
    toolbar_->setPhotos(photos_);
    root.addSubview(toolbar_);
    updateTollbarState();
}

// Puts pages that left the range aside before it makes new ones, so that showPhotoViewAtIndex can
// take them up again.
void PhotoBrowser::showPhotos()
{
    if (!scrollView_ || photos_.empty())
        return;
    const int count = static_cast<int>(photos_.size());
    // A single photo keeps its one page, so no range is worked out and nothing is put aside.
    if (count == 1) {
        if (!isShowingPhotoViewAtIndex(0))
            showPhotoViewAtIndex(0);
        return;
    }
    const Rect visible = scrollView_->bounds();
    const double width = visible.width();
    if (width <= 0)
        return;
    // At width 320 and offset 480 the bounds run from 480 to 800, so first is 1 and last is 2. The
    // clamp keeps a bounce past either end on an existing page.
    const int first = std::clamp(static_cast<int>(std::floor(visible.minX() / width)), 0, count - 1);
    // Taking 1 off stops a page that fills the view exactly from pulling in the next one: at
    // offset 320 the right edge is 640, and 639 / 320 gives 1, not 2.
    const int last = std::clamp(static_cast<int>(std::floor((visible.maxX() - 1) / width)), 0, count - 1);

    for (auto it = visible_.begin(); it != visible_.end();) {
        const int index = (*it)->tag() - kPageTagBase;
        if (index >= first && index <= last) {
            ++it;
            continue;
        }
        (*it)->removeFromSuperview();
        (*it)->clear();
        // Added here before the erase, which drops the visible list's reference to the page.
        reusable_.push_back(*it);
        it = visible_.erase(it);
    }
    while (reusable_.size() > 2)
        reusable_.pop_back();
    releaseFarImages(first, last);

    for (int index = first; index <= last; ++index)
        if (!isShowingPhotoViewAtIndex(index))
            showPhotoViewAtIndex(index);
}

// The tag is the only link from a page to its index: index 3 is tag 1003. A page must therefore
// have its tag before it joins the visible list.
bool PhotoBrowser::isShowingPhotoViewAtIndex(int index) const
{
    return std::any_of(visible_.begin(), visible_.end(),
                       [index](const fd::Ref<PhotoView>& view) { return view->tag() == kPageTagBase + index; });
}

// The index must lie within the photos, as it is used here unchecked.
void PhotoBrowser::showPhotoViewAtIndex(int index)
{
    fd::Ref<PhotoView> page;
    if (!reusable_.empty()) {
        page = reusable_.back();
        reusable_.pop_back();
    } else {
        page = PhotoView::make();
        // Set once, when the page is made; a page taken from the reusable list is not given it
        // again.
        page->setPhotoViewDelegate(fd::weakAs<PhotoViewDelegate>(this));
    }
    const Rect b = scrollView_->bounds();
    page->setFrame({{b.width() * index, 0}, {b.width(), b.height()}});
    page->setTag(kPageTagBase + index);
    page->setPhoto(photos_[static_cast<std::size_t>(index)]);
    visible_.push_back(page);
    scrollView_->addSubview(page);
    loadImageNearIndex(index);
}

// The ends have one neighbour only: index 0 preloads just index 1, and the last index just the one
// before it.
void PhotoBrowser::loadImageNearIndex(int index)
{
    const auto loader = PhotoImageLoader::shared();
    if (index > 0)
        loader->preload(photos_[static_cast<std::size_t>(index) - 1]->url());
    if (index < static_cast<int>(photos_.size()) - 1)
        loader->preload(photos_[static_cast<std::size_t>(index) + 1]->url());
}

// Keeps one page of margin on each side: with pages 4 to 5 in view, photos 3 to 6 keep their
// pictures.
void PhotoBrowser::releaseFarImages(int first, int last)
{
    // The image cache keeps what may come back; a photo far from the pages
    // in view does not hold its decoded picture.
    for (int i = 0; i < static_cast<int>(photos_.size()); ++i)
        if (i < first - 1 || i > last + 1)
            photos_[static_cast<std::size_t>(i)]->setImage(nullptr);
}

void PhotoBrowser::updateTollbarState()
{
    if (!scrollView_ || photos_.empty())
        return;
    const double width = scrollView_->frame().width();
    const double position = width > 0 ? scrollView_->contentOffset().x / width : 0;
    // A bounce past the first page has a negative offset: that is still page 0.
    const double last = static_cast<double>(photos_.size() - 1);
    // Truncating moves the index on only when the next page has fully arrived: at width 320,
    // offset 639 is still page 1 and 640 is page 2. Scrolling back, the index drops as soon as the
    // page begins to leave.
    currentPhotoIndex_ = static_cast<unsigned>(std::clamp(std::trunc(position), 0.0, last));
    if (toolbar_)
        toolbar_->setCurrentPhotoIndex(currentPhotoIndex_);
}

void PhotoBrowser::scrollViewDidScroll(ui::UIScrollView&)
{
    showPhotos();
    updateTollbarState();
}

void PhotoBrowser::photoViewImageFinishLoad(PhotoView&)
{
    if (!toolbar_)
        return;
    toolbar_->setCurrentPhotoIndex(currentPhotoIndex_);
    toolbar_->LoadedImage(currentPhotoIndex_);
}

// First step of closing. The view stays in the window with a clear background, so what lies behind
// shows through until photoViewDidEndZoom takes it away.
void PhotoBrowser::photoViewSingleTap(PhotoView&)
{
    ui::UIApplication::sharedApplication().setStatusBarHidden(statusBarHidden_);
    view().setBackgroundColor(ui::Color::clear());
    if (toolbar_)
        toolbar_->removeFromSuperview();
    if (PhotoBrowserDelegate* d = delegate())
        d->CellPhotoImageReload();
}

// Last step of closing. It gives up the parent's hold and the browser's hold on itself, so
// afterwards the browser lives only if someone else still refers to it.
void PhotoBrowser::photoViewDidEndZoom(PhotoView&)
{
    // Keeps this object alive to the end of the call.
    auto self = std::static_pointer_cast<PhotoBrowser>(shared_from_this());
    view().removeFromSuperview();
    removeFromParentViewController();
    keepAlive_.reset();
}

} // namespace tov
