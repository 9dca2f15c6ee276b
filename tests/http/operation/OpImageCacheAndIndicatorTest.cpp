// The image cache's policies and the activity indicator on the virtual clock.
#include "device/NetworkActivityIndicator.h"
#include "dispatch/Clock.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "http/operation/OpImageCache.h"
#include "http/operation/OpNetworkActivityIndicatorManager.h"
#include "http/operation/OpURLConnectionOperation.h"

#include <gtest/gtest.h>

using namespace tov;

// Each policy gets a miss, a store and two lookups. The second lookup uses a plain request for the
// same URL, which shows that the image was stored even where the first lookup has to come back
// empty.
TEST(OpImageCache, ReloadPoliciesAreNeverAnsweredButStillStore)
{
    using Policy = net::URLRequestCachePolicy;
    struct Case {
        Policy policy;
        bool answered;
    };
    const Case cases[] = {{Policy::UseProtocolCachePolicy, true},
                          {Policy::ReloadIgnoringLocalCacheData, false},
                          {Policy::ReturnCacheDataElseLoad, true},
                          {Policy::ReloadIgnoringLocalAndRemoteCacheData, false}};
    for (const Case& c : cases) {
        // A new cache for each policy, so the first miss and the count of 1 owe nothing to the row
        // before.
        OpImageCache cache;
        net::URLRequest request("http://school.example/p.png", c.policy);
        auto image = gfx::Image::filled(gfx::Size{1, 1}, gfx::Rgba8{}, 1);
        EXPECT_FALSE(cache.cachedImageForRequest(request));
        cache.cacheImage(image, request);
        // Storing null is ignored: it adds no entry, and the lookups below show that it does not
        // displace the image either.
        cache.cacheImage(nullptr, request);
        EXPECT_EQ(cache.count(), 1u);
        EXPECT_EQ(cache.cachedImageForRequest(request), c.answered ? image : nullptr);
        EXPECT_EQ(cache.cachedImageForRequest(net::URLRequest(request.url())), image);
    }
}

// On the virtual clock: start at 0, finish at 0.05, which would hide at 0.30. The second start and
// finish at 0.25 move that to 0.50, so the indicator is still on at 0.45 and off at 0.51.
TEST(OpNetworkActivityIndicatorManager, HidesAQuarterSecondAfterTheLastFinish)
{
    dispatch::VirtualClock clock;
    // A disabled manager counts activity just the same but never turns the indicator on.
    for (bool enabled : {true, false}) {
        device::NetworkActivityIndicator::setVisible(false);
        auto manager = std::make_shared<OpNetworkActivityIndicatorManager>();
        manager->setEnabled(enabled);
        auto& center = fd::NotificationCenter::defaultCenter();
        center.post(kOpNetworkingOperationDidStartNotification);
        // The indicator changes through queued work, so the queue is drained before it is read.
        // The count needs no drain: it is already 0 right after the finish is posted below.
        dispatch::drain();
        EXPECT_EQ(manager->activityCount(), 1);
        EXPECT_EQ(device::NetworkActivityIndicator::isVisible(), enabled);
        clock.advance(0.05);
        center.post(kOpNetworkingOperationDidFinishNotification);
        EXPECT_EQ(manager->activityCount(), 0);
        clock.advance(0.2);
        EXPECT_EQ(device::NetworkActivityIndicator::isVisible(), enabled);
        // A start within the delay keeps it on.
        center.post(kOpNetworkingOperationDidStartNotification);
        center.post(kOpNetworkingOperationDidFinishNotification);
        clock.advance(0.2);
        EXPECT_EQ(device::NetworkActivityIndicator::isVisible(), enabled);
        clock.advance(0.06);
        EXPECT_FALSE(device::NetworkActivityIndicator::isVisible());
        // Setting the count directly shows the indicator too, without a notification.
        manager->setActivityCount(3);
        dispatch::drain();
        EXPECT_EQ(device::NetworkActivityIndicator::isVisible(), enabled);
        // The manager goes while its count is still 3. Draining after that runs whatever it left
        // queued, so nothing reaches the next round.
        manager.reset();
        dispatch::drain();
    }
    // The indicator is shared by the whole process, so it is left off for the tests that follow.
    device::NetworkActivityIndicator::setVisible(false);
}
