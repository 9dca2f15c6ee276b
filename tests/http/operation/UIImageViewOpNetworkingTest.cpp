// Image views loading through the operation library against nginx: a second
// load cancels the first, the shared cache answers at once unless the policy
// ignores it, a failure keeps the placeholder, and a view that went still
// caches the image.
#include "http/operation/UIImageViewOpNetworking.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "support/MainLoopPump.h"
#include "support/NginxServer.h"
#include "uikit/UIImageView.h"

#include <gtest/gtest.h>

using namespace tov;

namespace opimageview_test {

std::string png(double width)
{
    auto data = gfx::Image::filled(gfx::Size{width, 2}, gfx::Rgba8{10, 20, 30, 255}, 1)->pngData();
    return std::string(data.value().begin(), data.value().end());
}

struct Pictures {
    tov::testing::NginxServer nginx{"server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; }", 1,
                                    [](const std::filesystem::path& dir) {
                                        std::filesystem::create_directories(dir / "www");
                                        (void)fd::writeFileAtomically(dir / "www" / "four.png", png(4));
                                        (void)fd::writeFileAtomically(dir / "www" / "six.png", png(6));
                                    }};
    net::URLRequest request(std::string_view name, net::URLRequestCachePolicy policy = {}) const
    {
        return net::URLRequest("http://127.0.0.1:" + std::to_string(nginx.port(0)) + "/" + std::string(name), policy);
    }
};

// Image widths in pixels (the operation decodes at the screen's scale).
double pixels(const fd::Ref<gfx::Image>& image)
{
    return image ? image->size().width * image->scale() : 0;
}

} // namespace opimageview_test

using opimageview_test::pixels;

TEST(UIImageViewOpNetworking, ASecondLoadCancelsTheFirst)
{
    opimageview_test::Pictures pictures;
    ASSERT_TRUE(pictures.nginx.isRunning()) << pictures.nginx.errorLog();
    auto view = fd::make<ui::UIImageView>();
    auto placeholder = gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{0, 0, 0, 255});
    int successes = 0;
    op_sharedImageRequestOperationQueue()->setSuspended(true);
    auto count = [&](const std::optional<net::URLRequest>& request, const fd::Ref<net::HTTPURLResponse>& response,
                     const fd::Ref<gfx::Image>& image) {
        EXPECT_TRUE(dispatch::isMainThread());
        EXPECT_TRUE(request && response);
        EXPECT_EQ(pixels(image), 6);
        ++successes;
    };
    setImageWithURLRequest(view, pictures.request("six.png", net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData),
                           placeholder, count, nullptr);
    auto first = op_imageRequestOperation(view);
    setImageWithURLRequest(view, pictures.request("six.png", net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData),
                           placeholder, count, nullptr);
    auto second = op_imageRequestOperation(view);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_EQ(view->image(), placeholder);
    op_sharedImageRequestOperationQueue()->setSuspended(false);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return successes == 1 && !op_imageRequestOperation(view); }));
    EXPECT_EQ(pixels(view->image()), 6);
    // The cancelled one ends on its own queue, in its own time.
    op_sharedImageRequestOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(first->isFinished());
    dispatch::drain();
    EXPECT_EQ(successes, 1);
}

TEST(UIImageViewOpNetworking, TheCacheAnswersUnlessThePolicyIgnoresIt)
{
    using Policy = net::URLRequestCachePolicy;
    opimageview_test::Pictures pictures;
    ASSERT_TRUE(pictures.nginx.isRunning()) << pictures.nginx.errorLog();
    struct Case {
        Policy policy;
        bool fromCache;
    };
    const Case cases[] = {
        {Policy::UseProtocolCachePolicy, true},
        {Policy::ReturnCacheDataElseLoad, true},
        {Policy::ReloadIgnoringLocalCacheData, false},
        {Policy::ReloadIgnoringLocalAndRemoteCacheData, false},
    };
    for (const Case& c : cases) {
        auto stale = gfx::Image::filled(gfx::Size{9, 2}, gfx::Rgba8{1, 2, 3, 255});
        auto request = pictures.request("four.png", c.policy);
        op_sharedImageCache().cacheImage(stale, request);
        auto view = fd::make<ui::UIImageView>();
        std::optional<std::optional<net::URLRequest>> answeredWith;
        setImageWithURLRequest(
            view, request, nullptr,
            [&](const std::optional<net::URLRequest>& r, const fd::Ref<net::HTTPURLResponse>& response,
                const fd::Ref<gfx::Image>&) {
                answeredWith = r;
                EXPECT_EQ(static_cast<bool>(response), r.has_value());
            },
            nullptr);
        const int policy = static_cast<int>(c.policy);
        if (c.fromCache) {
            ASSERT_TRUE(answeredWith) << policy; // at once, nothing fetched
            EXPECT_FALSE(*answeredWith) << policy;
            EXPECT_EQ(view->image(), stale) << policy;
            EXPECT_FALSE(op_imageRequestOperation(view)) << policy;
            continue;
        }
        EXPECT_FALSE(answeredWith) << policy;
        EXPECT_FALSE(view->image()) << policy;
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answeredWith.has_value(); })) << policy;
        EXPECT_TRUE(*answeredWith) << policy;
        EXPECT_EQ(pixels(view->image()), 4) << policy;
        // The fresh image replaced the stale one in the cache.
        EXPECT_EQ(pixels(op_sharedImageCache().cachedImageForRequest(pictures.request("four.png"))), 4) << policy;
    }
}

TEST(UIImageViewOpNetworking, AFailureKeepsThePlaceholderAndAGoneViewStillCaches)
{
    opimageview_test::Pictures pictures;
    ASSERT_TRUE(pictures.nginx.isRunning()) << pictures.nginx.errorLog();
    auto placeholder = gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{0, 0, 0, 255});
    auto view = fd::make<ui::UIImageView>();
    std::optional<fd::Error> error;
    setImageWithURLRequest(
        view, pictures.request("none.png"), placeholder, nullptr,
        [&](const net::URLRequest& r, const fd::Ref<net::HTTPURLResponse>& response, const fd::Error& e) {
            EXPECT_TRUE(r.url().ends_with("/none.png"));
            EXPECT_EQ(response->statusCode(), 404);
            error = e;
        });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->code(), -1011);
    EXPECT_EQ(view->image(), placeholder);
    EXPECT_FALSE(op_imageRequestOperation(view));

    bool succeeded = false;
    auto request = pictures.request("six.png", net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    {
        auto gone = fd::make<ui::UIImageView>();
        setImageWithURLRequest(
            gone, request, nullptr, [&](const auto&, const auto&, const fd::Ref<gfx::Image>&) { succeeded = true; },
            nullptr);
    }
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return succeeded; }));
    EXPECT_EQ(pixels(op_sharedImageCache().cachedImageForRequest(pictures.request("six.png"))), 6);
}
