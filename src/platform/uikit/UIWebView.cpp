// The HTML subset and the web view that shows it.
#include "uikit/UIWebView.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "graphics/Image.h"
#include "graphics/TextLayout.h"
#include "graphics/TextMeasurer.h"
#include "network/HTTPURLResponse.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

namespace tov::ui {

namespace {

// Laid over the plain or bold attributes of text added while a link is open, so bold link text
// keeps its font.
const Color kLinkColour = Color::rgb(0, 122 / 255.0, 1);
// What a person is told of an address the view cannot load, and of a missing file.
constexpr std::string_view kCannotShowURLText = "打不开这个网址：";
constexpr std::string_view kFileNotFoundText = "找不到这个文件：";

// Works byte by byte and keeps the length, so a position found in the lowered copy also fits the
// original; attribute() and parseWebPage() count on that. The cast to unsigned char is needed
// because std::tolower is undefined for the negative chars that UTF-8 bytes can be.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decodes the common named references and numeric ones.
std::string decodeEntities(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const std::size_t end = s.find(';', i);
        // A reference has at most nine characters between '&' and ';', enough for "#x10FFFF". A
        // lone '&' in running text therefore stays an ampersand even when a ';' follows much
        // later. The limit also keeps any number short enough for 32 bits.
        if (end == std::string_view::npos || end - i > 10) {
            out += '&';
            continue;
        }
        const std::string name(s.substr(i + 1, end - i - 1));
        std::uint32_t cp = 0;
        if (name == "amp")
            cp = '&';
        else if (name == "lt")
            cp = '<';
        else if (name == "gt")
            cp = '>';
        else if (name == "quot")
            cp = '"';
        else if (name == "apos")
            cp = '\'';
        else if (name == "nbsp")
            cp = 0xA0;
        else if (name.size() > 1 && name[0] == '#')
            cp = static_cast<std::uint32_t>(name[1] == 'x' || name[1] == 'X' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                                             : std::strtoul(name.c_str() + 1, nullptr, 10));
        // An unknown name leaves cp at 0. Zero, surrogates and values past the last code point are
        // refused too: only the '&' is written, and the loop then copies the rest of the reference
        // as it stands.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += '&';
            continue;
        }
        std::u16string units;
        // Code points above 0xFFFF need two UTF-16 units. For U+1F600 the remainder is 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        out += fd::text::toUtf8(units);
        // Leaves i on the ';', which the loop's own step then passes.
        i = end;
    }
    return out;
}

// The value of an attribute in a tag's text, or empty.
std::string attribute(std::string_view tag, std::string_view name)
{
    // Names are matched in the lowered copy, so `name` must be given in lower case; the value is
    // cut from the original tag and keeps its case.
    const std::string lowered = lower(tag);
    std::size_t at = 0;
    while ((at = lowered.find(name, at)) != std::string::npos) {
        // A match counts only after white space and before an '='. That way "src" is not found
        // inside "data-src" or "srcset", and the search goes on behind such a near miss.
        const bool startsWord = at > 0 && std::isspace(static_cast<unsigned char>(lowered[at - 1]));
        std::size_t p = at + name.size();
        while (p < tag.size() && tag[p] == ' ')
            ++p;
        if (!startsWord || p >= tag.size() || tag[p] != '=') {
            at += name.size();
            continue;
        }
        ++p;
        while (p < tag.size() && tag[p] == ' ')
            ++p;
        // A quoted value may hold spaces and ends at the same kind of quote; without a closing
        // quote it runs to the end of the tag.
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
            const std::size_t close = tag.find(tag[p], p + 1);
            return decodeEntities(tag.substr(p + 1, close == std::string_view::npos ? std::string_view::npos : close - p - 1));
        }
        const std::size_t close = tag.find_first_of(" >", p);
        return decodeEntities(tag.substr(p, close == std::string_view::npos ? std::string_view::npos : close - p));
    }
    return {};
}

// Decides whether an anchor becomes a link at all. Any other beginning, a relative address such as
// "next.html" included, leaves the anchor's text uncoloured and deaf to taps.
bool isSafeLink(const std::string& url)
{
    const std::string l = lower(url);
    return l.starts_with("http://") || l.starts_with("https://") || l.starts_with("mailto:") || l.starts_with("#");
}

bool isWebAddress(std::string_view url)
{
    const std::string l = lower(url.substr(0, 8));
    return l.starts_with("http://") || l.starts_with("https://");
}

// Where an image of the page comes from: an http(s) URL, a local path, or
// nothing (a relative address without a base).
std::string webImageSource(const std::string& source, const std::string& base)
{
    if (isWebAddress(source))
        return source;
    if (lower(source.substr(0, 7)) == "file://")
        return source.substr(7);
    // Parsing keeps only addresses without a scheme here: relative ones.
    if (isWebAddress(base)) {
        const std::size_t schemeEnd = base.find("://");
        if (source.starts_with("//"))
            return base.substr(0, schemeEnd + 1) + source;
        const std::size_t pathStart = base.find('/', schemeEnd + 3);
        if (source.starts_with('/'))
            return base.substr(0, pathStart) + source;
        return pathStart == std::string::npos ? base + "/" + source : base.substr(0, base.rfind('/') + 1) + source;
    }
    if (source.starts_with('/'))
        return source;
    // The base is a local page here, as a file URL or a bare path, and the picture is looked for
    // beside it. With no slash in the page's path the source stays relative.
    const std::string page = lower(base.substr(0, 7)) == "file://" ? base.substr(7) : base;
    if (page.empty())
        return {};
    const std::size_t slash = page.rfind('/');
    return (slash == std::string::npos ? std::string() : page.substr(0, slash + 1)) + source;
}

// A decoding error becomes null, which the callers take as "keep the marker".
fd::Ref<gfx::Image> decodedPicture(std::span<const std::uint8_t> data)
{
    auto image = gfx::Image::decode(data);
    return image ? std::move(image).value() : nullptr;
}

} // namespace

// Goes through the HTML once, from tag to tag, and builds text, links and image markers together.
// No tree is made: a tag not named below is dropped while the text around it stays. Link and
// marker ranges are positions in page.text, so text added later does not disturb them.
WebPage parseWebPage(std::string_view html, const gfx::Font& font)
{
    WebPage page;
    gfx::TextAttributes plain;
    plain.font = font;
    gfx::TextAttributes bold = plain;
    bold.font = gfx::Font::boldSystemFont(font.pointSize());
    int boldDepth = 0;
    std::optional<std::string> link;
    std::uint32_t linkStart = 0;
    // White space is remembered here instead of being written at once. A run of it, even one split
    // by tags, becomes a single space before the next visible character, and none at the start of
    // a line: "a <b> b</b>" gives "a b".
    bool pendingSpace = false;
    // Breaks only a line that has something on it, so "</p><p>" gives one line break and a page
    // never starts with an empty line.
    const auto breakLine = [&] {
        const std::string& t = page.text.string();
        if (!t.empty() && t.back() != '\n')
            page.text.append("\n", plain);
        pendingSpace = false;
    };
    const auto appendText = [&](std::string_view raw) {
        std::string text;
        // References are decoded before spaces are collapsed, so "&#10;" counts as white space. A
        // no-break space does not in the C locale, since neither of its UTF-8 bytes is a space
        // there.
        for (char c : decodeEntities(raw)) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                pendingSpace = true;
                continue;
            }
            const std::string& shown = page.text.string();
            if (pendingSpace && (!text.empty() || (!shown.empty() && shown.back() != '\n')))
                text += ' ';
            pendingSpace = false;
            text += c;
        }
        // A piece of nothing but white space adds no text, yet pendingSpace stays set for the
        // piece after it.
        if (text.empty())
            return;
        gfx::TextAttributes a = boldDepth > 0 ? bold : plain;
        if (link)
            a.foregroundColor = kLinkColour;
        page.text.append(text, a);
    };
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const std::size_t next = html.find('<', i);
            appendText(html.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
            i = next == std::string_view::npos ? html.size() : next;
            continue;
        }
        // Comments are handled before tags because they may contain '>'. One that is never closed
        // swallows the rest of the page.
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        // A '<' with no '>' after it ends the parse, and what follows is not shown.
        const std::size_t close = html.find('>', i);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = html.substr(i + 1, close - i - 1);
        i = close + 1;
        const bool closing = !tag.empty() && tag[0] == '/';
        // The name ends at white space or a slash, so "br/" reads as "br". When neither is found,
        // npos less one is still longer than any tag, and substr takes all that is left.
        std::string name = lower(tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\n/>", closing ? 1 : 0) -
                                                                (closing ? 1 : 0)));
        // The content is skipped up to the matching end tag instead of being parsed, since a '<'
        // in a script would otherwise be read as a tag. Without an end tag the rest of the page is
        // taken as content.
        if (!closing && (name == "script" || name == "style" || name == "title")) {
            // Their content is never shown as text; a script's never runs.
            const std::string lowered = lower(html.substr(i));
            const std::size_t end = lowered.find("</" + name);
            const std::string_view content = html.substr(i, end == std::string::npos ? std::string_view::npos : end);
            if (name == "title")
                page.title = decodeEntities(content);
            const std::size_t after = end == std::string::npos ? std::string::npos : lowered.find('>', end);
            // `after` counts from the start of the content, hence the added i.
            i = after == std::string::npos ? html.size() : i + after + 1;
            continue;
        }
        // Unlike a block tag this adds a line break each time, so two in a row leave an empty
        // line.
        if (name == "br") {
            page.text.append("\n", plain);
            pendingSpace = false;
        } else if (name == "p" || name == "div" || name == "li" || name == "h1" || name == "h2" || name == "h3" ||
                   name == "tr") {
            breakLine();
        } else if (name == "b" || name == "strong") {
            // Nested bold tags are counted; the floor at 0 keeps a stray end tag from cancelling a
            // later start tag.
            boldDepth = std::max(0, boldDepth + (closing ? -1 : 1));
        } else if (name == "a" && !closing) {
            const std::string href = attribute(tag, "href");
            // Opening an anchor replaces one still open, which is then not recorded as a link.
            link = isSafeLink(href) ? std::optional(href) : std::nullopt;
            linkStart = page.text.length();
        } else if (name == "a" && closing) {
            // An anchor that added no text gives no link, as there would be nothing to tap.
            if (link && page.text.length() > linkStart)
                page.links.emplace_back(*link, fd::text::Range{linkStart, page.text.length() - linkStart});
            link.reset();
        } else if (name == "img" && !closing) {
            const std::string src = attribute(tag, "src");
            const std::string l = lower(src);
            const std::string alt = attribute(tag, "alt");
            const std::string& shown = page.text.string();
            // The waiting space is written before markerStart is taken, so it stays in the text
            // when a picture later replaces the marker.
            if (pendingSpace && !shown.empty() && shown.back() != '\n')
                page.text.append(" ", plain);
            pendingSpace = false;
            const std::uint32_t markerStart = page.text.length();
            // Each image first appears as text, for example "[logo]" for the alternative text
            // "logo". That is what a reader sees until the picture arrives, or for good if it
            // doesn't.
            page.text.append("[" + (alt.empty() ? std::string("图片") : alt) + "]", plain);
            // Only web, file and relative addresses are listed for loading. Any other scheme, such
            // as "data:", leaves just the marker.
            if (l.starts_with("http://") || l.starts_with("https://") || l.starts_with("file://") ||
                (!src.empty() && l.find(':') == std::string::npos))
                page.images.push_back({src, {markerStart, page.text.length() - markerStart}});
        }
    }
    // Trailing line breaks would add empty height below the page. Image ranges need no correction,
    // because a marker ends in ']' and is never cut.
    while (!page.text.string().empty() && page.text.string().back() == '\n')
        page.text.replaceCharacters({page.text.length() - 1, 1}, "");
    // A link that ended in the line breaks just taken away ends with the text.
    const std::uint32_t length = page.text.length();
    // Links that start past the end must go first: the lengths are unsigned, and the subtraction
    // in the next loop would wrap for them.
    std::erase_if(page.links, [length](const auto& link) { return link.second.location >= length; });
    for (auto& link : page.links)
        link.second.length = std::min(link.second.length, length - link.second.location);
    return page;
}

UIWebView::UIWebView() : UIWebView(Rect{}) {}

UIWebView::UIWebView(const Rect& frame) : UIView(frame)
{
    setBackgroundColor(Color::white());
    // The label is the first subview, so picture views added later lie over its text. Zero lines
    // means no limit.
    label_ = fd::make<UILabel>(Rect{});
    label_->setNumberOfLines(0);
    addSubview(label_);
}

// Answers already under way hold the view weakly and do nothing once it is gone.
UIWebView::~UIWebView()
{
    cancelImageLoads();
    if (pageLoad_)
        pageLoad_->cancel();
}

void UIWebView::loadHTMLString(std::string html, std::string baseURL)
{
    TOV_ASSERT_MAIN();
    // Holds the view for the length of the call, since the delegate may let go of the last other
    // reference to it.
    const Ref<UIView> keep = ref();
    if (UIWebViewDelegate* d = delegate(); d && !d->shouldStartLoadWithRequest(*this, "about:blank",
                                                                               UIWebViewNavigationType::Other))
        return;
    // The base address is stored as the visit's URL, and finishLoad() later makes it the base for
    // relative images.
    navigate(Visit{std::move(baseURL), std::move(html)}, kNewVisit);
}

void UIWebView::loadRequest(const std::string& url)
{
    TOV_ASSERT_MAIN();
    const Ref<UIView> keep = ref();
    if (UIWebViewDelegate* d = delegate();
        d && !d->shouldStartLoadWithRequest(*this, url, UIWebViewNavigationType::Other))
        return;
    navigate(Visit{url, std::nullopt}, kNewVisit);
}

// The one way into a load, for new pages, links, history and reload alike. `entry` says which
// history place the page will take. History and the page shown stay as they are until
// finishLoad(), so a load that fails or is refused leaves both intact.
void UIWebView::navigate(Visit visit, std::size_t entry)
{
    const Ref<UIView> keep = ref();
    if (pageLoad_)
        pageLoad_->cancel();
    pageLoad_.reset();
    // The number marks this load as the current one. Every later step compares its own number with
    // generation_, so answers to an older load are dropped.
    const unsigned load = ++generation_;
    // Copied before the HTML is moved out below: the history entry needs its own copy to show the
    // page again.
    pending_ = visit;
    pendingEntry_ = entry;
    if (visit.html) {
        startLoad(load, std::move(*visit.html));
        return;
    }
    if (isWebAddress(visit.url)) {
        // An address as people write it goes out in its URL form.
        const std::optional<fd::URL> url = fd::URL::parseInternational(visit.url);
        if (!url || url->host().empty()) {
            refuseLoad(kWebViewCannotShowURL, std::string(kCannotShowURLText) + visit.url);
            return;
        }
        fetchPage(load, url->absoluteString());
        return;
    }
    std::string path = visit.url;
    if (lower(path).starts_with("file://"))
        path = path.substr(7);
    else if (path.find("://") != std::string::npos)
        path.clear();
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        refuseLoad(path.empty() ? kWebViewCannotShowURL : kWebViewFileNotFound,
                   std::string(path.empty() ? kCannotShowURLText : kFileNotFoundText) + visit.url);
        return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    startLoad(load, body.str());
}

// The delegate hears a start before the failure, so each start has its end even though nothing was
// loaded. The caller must hold the view through these calls.
void UIWebView::refuseLoad(long code, const std::string& text)
{
    pending_.reset();
    loading_ = false;
    if (UIWebViewDelegate* d = delegate()) {
        d->webViewDidStartLoad(*this);
        d->didFailLoadWithError(*this, fd::Error::withDescription(kWebViewErrorDomain, code, text));
    }
}

void UIWebView::beginLoad()
{
    // The pictures still coming belong to the page about to be replaced.
    cancelImageLoads();
    loading_ = true;
    if (UIWebViewDelegate* d = delegate())
        d->webViewDidStartLoad(*this);
}

// The HTML is at hand, but the page is finished in a later turn of the main thread, so the
// delegate hears the start and the finish in separate turns, as with a fetched page. A newer load
// or stopLoading() in between changes generation_ and drops this one.
void UIWebView::startLoad(unsigned load, std::string html)
{
    const Ref<UIView> keep = ref();
    beginLoad();
    Weak<UIView> weak = keep;
    dispatch::performOnMain([weak, load, html = std::move(html)]() mutable {
        auto self = std::static_pointer_cast<UIWebView>(weak.lock());
        if (self && self->generation_ == load)
            self->finishLoad(std::move(html));
    });
}

void UIWebView::fetchPage(unsigned load, const std::string& url)
{
    const Ref<UIView> keep = ref();
    beginLoad();
    Weak<UIView> weak = keep;
    // The answer comes on the main queue, so the handler may touch the view directly.
    pageLoad_ = net::URLConnection::sendAsynchronousRequest(
        net::URLRequest(url), dispatch::OperationQueue::mainQueue(),
        [weak, load](const fd::ErrorOr<net::URLReply>& reply) {
            auto self = std::static_pointer_cast<UIWebView>(weak.lock());
            if (!self || self->generation_ != load)
                return;
            // The connection has done its work; clearing it keeps a later navigate() or
            // stopLoading() from cancelling a finished one.
            self->pageLoad_.reset();
            if (!reply) {
                self->failLoad(reply.error());
                return;
            }
            // A server that answers with an error has no page for the view.
            if (const int status = reply->response ? reply->response->statusCode() : 0; status >= 400) {
                self->failLoad(net::urlError(net::URLErrorCode::BadServerResponse, reply->response->url(),
                                             "HTTP " + std::to_string(status)));
                return;
            }
            self->finishLoad(std::string(reply->data.begin(), reply->data.end()));
        });
}

void UIWebView::finishLoad(std::string html)
{
    const Ref<UIView> keep = ref();
    // With four entries and the second shown (shown_ is 1), a new page cuts the history to two and
    // becomes the third. Going back, forward or reloading gives an entry inside the history, which
    // is then left unchanged.
    if (pendingEntry_ >= history_.size()) {
        // A new page: those ahead of the one shown go.
        if (!history_.empty())
            history_.resize(shown_ + 1);
        history_.push_back(pending_ ? std::move(*pending_) : Visit{});
        pendingEntry_ = history_.size() - 1;
    }
    pending_.reset();
    shown_ = pendingEntry_;
    // Must be set before loadImages(), which resolves relative sources against it.
    base_ = history_[shown_].url;
    page_ = parseWebPage(html, gfx::Font::systemFont(16));
    loadImages();
    setNeedsLayout();
    // Laid out at once, so the delegate can already ask for sizes that include the local pictures.
    layoutIfNeeded();
    loading_ = false;
    if (UIWebViewDelegate* d = delegate())
        d->webViewDidFinishLoad(*this);
}

// history_, shown_ and page_ are left alone: the previous page stays visible, and reload() goes
// back to it.
void UIWebView::failLoad(const fd::Error& error)
{
    const Ref<UIView> keep = ref();
    pending_.reset();
    loading_ = false;
    if (UIWebViewDelegate* d = delegate())
        d->didFailLoadWithError(*this, error);
}

void UIWebView::goTo(std::size_t entry, UIWebViewNavigationType type)
{
    TOV_ASSERT_MAIN();
    const Ref<UIView> keep = ref();
    if (entry >= history_.size())
        return;
    // A copy, because navigate() moves the HTML out of the visit it is given and the history has
    // to keep its own.
    Visit visit = history_[entry];
    if (UIWebViewDelegate* d = delegate();
        d && !d->shouldStartLoadWithRequest(*this, visit.html ? std::string("about:blank") : visit.url, type))
        return;
    navigate(std::move(visit), entry);
}

void UIWebView::goBack()
{
    // shown_ moves only when a page finishes, so two quick calls both aim at the same entry.
    if (canGoBack())
        goTo(shown_ - 1, UIWebViewNavigationType::BackForward);
}

void UIWebView::goForward()
{
    if (canGoForward())
        goTo(shown_ + 1, UIWebViewNavigationType::BackForward);
}

// False means no page has ever finished loading. A delegate that refuses the reload still gives
// true.
bool UIWebView::reload()
{
    if (history_.empty())
        return false;
    goTo(shown_, UIWebViewNavigationType::Reload);
    return true;
}

void UIWebView::loadImages()
{
    for (const Ref<UIImageView>& view : pictureViews_)
        if (view)
            view->removeFromSuperview();
    // page_.images, pictures_ and pictureViews_ share one index, so both lists are sized anew for
    // each page, with null for what has not arrived.
    pictureViews_.assign(page_.images.size(), nullptr);
    pictures_.assign(page_.images.size(), nullptr);
    fd::Ref<dispatch::OperationQueue> decoding;
    for (std::size_t i = 0; i < page_.images.size(); ++i) {
        const std::string source = webImageSource(page_.images[i].source, base_);
        if (source.empty())
            continue;
        if (!isWebAddress(source)) {
            // Local pictures are there before the page counts as loaded.
            if (auto bytes = fd::readFile(source))
                pictures_[i] = decodedPicture({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
            continue;
        }
        if (!decoding)
            decoding = dispatch::OperationQueue::make("web view images");
        // Decoded off the main thread; a failed load or picture (null) leaves the marker.
        Weak<UIView> weak = ref();
        // Taken now and carried through both thread hops, so that a picture meant for an earlier
        // page is not put into a later one.
        const unsigned load = generation_;
        ++imagesPending_;
        imageLoads_.push_back(net::URLConnection::sendAsynchronousRequest(
            net::URLRequest(source), decoding, [weak, load, i](const fd::ErrorOr<net::URLReply>& reply) {
                Ref<gfx::Image> picture;
                // Any 2xx status will do, as 206 / 100 is 2; a redirect or an error leaves the
                // picture null.
                if (reply && reply->response && reply->response->statusCode() / 100 == 2)
                    picture = decodedPicture(reply->data);
                dispatch::performOnMain([weak, load, i, picture = std::move(picture)]() mutable {
                    if (auto self = std::static_pointer_cast<UIWebView>(weak.lock()))
                        self->pictureArrived(load, i, std::move(picture));
                });
            }));
    }
}

void UIWebView::stopLoading()
{
    // Cancelling is not enough: HTML queued by startLoad() has no connection, and an answer may
    // already be waiting for the main thread. The new number makes all of these stale. The
    // delegate is not told.
    ++generation_;
    cancelImageLoads();
    if (pageLoad_)
        pageLoad_->cancel();
    pageLoad_.reset();
    pending_.reset();
    loading_ = false;
}

// Pictures that have already arrived stay in pictures_ and on the page.
void UIWebView::cancelImageLoads()
{
    for (const Ref<net::URLConnection>& connection : imageLoads_)
        connection->cancel();
    imageLoads_.clear();
    imagesPending_ = 0;
}

void UIWebView::pictureArrived(unsigned load, std::size_t index, Ref<gfx::Image> picture)
{
    if (load != generation_ || index >= pictures_.size())
        return;
    // A failed picture is counted as done too, before the null check.
    if (imagesPending_ > 0)
        --imagesPending_;
    if (!picture)
        return;
    pictures_[index] = std::move(picture);
    setNeedsLayout();
}

// What the label shows: the page's text with arrived pictures in place of their markers. It is
// built afresh for a width and leaves page_.text alone, so links and markers keep their positions
// in the page's own text.
struct UIWebView::ShownText {
    struct Placed {
        std::size_t image = 0;
        std::uint32_t at = 0; // the placeholder's index in the text
        Size size;
    };
    gfx::AttributedString text;
    std::vector<Placed> placed; // in document order
};

UIWebView::ShownText UIWebView::shownText(double width) const
{
    ShownText shown{page_.text, {}};
    // From the last marker to the first, so that the earlier ones keep their places.
    for (std::size_t i = page_.images.size(); i-- > 0;) {
        const Ref<gfx::Image>& picture = i < pictures_.size() ? pictures_[i] : nullptr;
        if (!picture)
            continue;
        Size size = picture->size();
        // Pictures are only ever shrunk, in proportion: 600 by 300 in a width of 304 becomes 304
        // by 152. A width of 0 leaves the size as it is.
        if (width > 0 && size.width > width)
            size = {width, std::round(size.height * width / size.width)};
        const fd::text::Range marker = page_.images[i].marker;
        gfx::TextAttributes attributes = shown.text.attributesAt(marker.location);
        attributes.placeholder = gfx::TextPlaceholder{size.width, size.height, 0};
        // One character stands for the whole picture, and its placeholder attribute reserves the
        // room in the line.
        shown.text.replaceCharacters(marker, "\uFFFC");
        shown.text.setAttributes(attributes, {marker.location, 1});
        shown.placed.insert(shown.placed.begin(), {i, marker.location, size});
    }
    // Each picture before a marker took the place of a marker longer than one character.
    std::uint32_t shift = 0;
    // Two markers of four characters at 5 and 20, both replaced, end up at 5 and 17, since the
    // first lost three characters. Markers still shown as text are not in the list and shift
    // nothing.
    for (ShownText::Placed& placed : shown.placed) {
        placed.at -= shift;
        shift += page_.images[placed.image].marker.length - 1;
    }
    return shown;
}

void UIWebView::layoutSubviews()
{
    // Eight points of margin on each side. linkAt() must use the same width, or its placeholders
    // would not match the text on screen.
    const double width = std::max(0.0, bounds().width() - 16);
    ShownText shown = shownText(width);
    // Layout runs often, while the text changes only with a page, a picture or the width.
    if (label_->attributedText() != shown.text)
        label_->setAttributedText(shown.text);
    const Size size = label_->sizeThatFits({width, 0});
    label_->setFrame({{8, 8}, {width, std::ceil(size.height)}});
    // All are hidden first and only those placed below are shown again, so a picture without a
    // line does not linger at an old position.
    for (const Ref<UIImageView>& view : pictureViews_)
        if (view)
            view->setHidden(true);
    if (shown.placed.empty())
        return;
    // Each picture over its placeholder, standing on the line's baseline.
    const auto layout = label_->currentLayout();
    const Point origin = textOrigin(*layout);
    for (const ShownText::Placed& placed : shown.placed) {
        const int lineIndex = layout->lineForIndex(placed.at);
        if (lineIndex < 0)
            continue;
        const gfx::TextLine& line = layout->lines()[static_cast<std::size_t>(lineIndex)];
        Ref<UIImageView>& view = pictureViews_[placed.image];
        // Made when first needed and kept for later layouts, until loadImages() removes it with
        // its page.
        if (!view) {
            view = fd::make<UIImageView>(Rect{});
            addSubview(view);
        }
        view->setImage(pictures_[placed.image]);
        view->setHidden(false);
        // The frame's top is the baseline less the picture's height: a picture 30 high on a
        // baseline at 40 starts at 10.
        view->setFrame({{origin.x + line.origin.x + layout->offsetForIndex(line, placed.at),
                         origin.y + line.origin.y - placed.size.height},
                        placed.size});
    }
}

// The text stands in the vertical middle of the label, whose height was rounded up. Layout and hit
// testing both start from this point, so pictures and taps agree with the text.
Point UIWebView::textOrigin(const gfx::TextLayout& layout) const
{
    return {label_->frame().minX(), label_->frame().minY() + (label_->bounds().height() - layout.size().height) / 2};
}

std::optional<std::size_t> UIWebView::linkAt(Point point) const
{
    if (page_.links.empty())
        return std::nullopt;
    const auto layout = label_->currentLayout();
    if (!layout)
        return std::nullopt;
    const Point origin = textOrigin(*layout);
    const std::uint32_t shown = layout->characterAtPoint({point.x - origin.x, point.y - origin.y});
    if (shown == fd::text::kNotFound)
        return std::nullopt;
    // A picture in place of its marker moved what follows it.
    std::uint32_t index = shown;
    // Turns an index in the shown text into one in the page's text, where the links are. With a
    // four-character marker at 5, shown index 5 is the picture and maps to 5, while 6 maps to 6 +
    // 4 - 1 = 9, the first character after the marker.
    for (const ShownText::Placed& placed : shownText(std::max(0.0, bounds().width() - 16)).placed) {
        if (placed.at > shown)
            break;
        const fd::text::Range marker = page_.images[placed.image].marker;
        index = placed.at == shown ? marker.location : index + marker.length - 1;
    }
    for (std::size_t i = 0; i < page_.links.size(); ++i) {
        const fd::text::Range range = page_.links[i].second;
        if (index >= range.location && index < range.location + range.length)
            return i;
    }
    return std::nullopt;
}

void UIWebView::touchesBegan(const TouchSet& touches, const UIEvent& event)
{
    // A single finger on a link is kept here; other touches go on to the base class.
    pressedLink_ = touches.size() == 1 ? linkAt(touches.front()->locationInView(this)) : std::nullopt;
    if (!pressedLink_)
        UIView::touchesBegan(touches, event);
}

void UIWebView::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    // Clears the pressed link whatever happens next. If the finger has left the link nothing
    // opens, and the base class is not told, as it never heard of the beginning.
    const std::optional<std::size_t> pressed = std::exchange(pressedLink_, std::nullopt);
    if (!pressed) {
        UIView::touchesEnded(touches, event);
        return;
    }
    // A tap: it ends on the link it began on.
    if (touches.size() == 1 && linkAt(touches.front()->locationInView(this)) == pressed)
        openLink(*pressed);
}

// Measures the text directly and not through the label, so it can answer for any width before a
// layout. The 16 added is the margin above and below, and all that remains for an empty page.
Size UIWebView::sizeThatFits(Size size) const
{
    const double width = std::max(0.0, size.width - 16);
    const ShownText shown = shownText(width);
    if (shown.text.empty())
        return {size.width, 16};
    gfx::TextBox box;
    box.width = width;
    const Size text = gfx::TextMeasurer::current().measure(shown.text, box);
    return {size.width, std::ceil(text.height) + 16};
}

// Runs no script: two expressions are recognised by their exact text, once trailing semicolons and
// spaces are gone, and anything else gives an empty string.
std::string UIWebView::stringByEvaluatingJavaScriptFromString(std::string_view script) const
{
    std::string s(script);
    while (!s.empty() && (s.back() == ';' || std::isspace(static_cast<unsigned char>(s.back()))))
        s.pop_back();
    if (s == "document.title")
        return page_.title;
    // The height the page needs at the present width, not the height of the view.
    if (s == "document.body.offsetHeight")
        return std::to_string(static_cast<long>(sizeThatFits(bounds().size).height));
    return {};
}

void UIWebView::openLink(std::size_t index)
{
    if (index >= page_.links.size())
        return;
    // Copied because the delegate may load another page, which would replace page_.links.
    const std::string url = page_.links[index].first;
    const Ref<UIView> keep = ref();
    if (UIWebViewDelegate* d = delegate(); d && !d->shouldStartLoadWithRequest(*this, url, UIWebViewNavigationType::LinkClicked))
        return;
    // Stays in the view only when both the link and the current page are on the web. Mail links,
    // "#" links and web links on a page with a local or empty base go to the application.
    if (isWebAddress(url) && isWebAddress(base_)) {
        navigate(Visit{url, std::nullopt}, kNewVisit);
        return;
    }
    UIApplication::sharedApplication().openURL(url);
}

} // namespace tov::ui
