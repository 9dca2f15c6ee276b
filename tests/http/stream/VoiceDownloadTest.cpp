// The chat's voice download as the application makes it: a request from the
// voice file's URL text, a 5 s time-out, a completion and a failure block,
// added to the core's download queue. Each way it can end reaches one block
// on the main thread, and the operation always finishes.
#include "StreamPeers.h"

#include "core/threading/NSOperationQueueGlobal.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "http/stream/StreamHTTPRequest.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;

namespace {

// Text that does not parse as a URL still gives a request, only without a url; the failure comes
// when it runs.
fd::Ref<StreamHTTPRequest> voiceRequest(std::string_view url)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    request->setTimeOutSeconds(5.0);
    return request;
}

// The application's own queue, shared by the tests here, so a test must not return while its
// request is still on it.
const fd::Ref<dispatch::OperationQueue>& downloads()
{
    return NSOperationQueueGlobal::downLoadQueue();
}

} // namespace

TEST(VoiceDownload, AGzipVoiceFileArrivesInflated)
{
    auto& peers = streamPeers();
    auto request = voiceRequest(peers.plain + "/voice/message.amr");
    auto outcome = runRequest(request, downloads());
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_TRUE(outcome.blocksOnMain);
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(request->isResponseCompressed());
    // responseData inflates on the way out: it gives the six characters of the header line plus
    // the first 20000 of the text file, while the raw data and the byte count below stay at the
    // compressed size.
    EXPECT_EQ(tov::testing::text(request->responseData()), "#!AMR\n" + peers.textFile.substr(0, 20000));
    EXPECT_LT(request->rawResponseData().size(), 20000u); // kept as it came, compressed
    EXPECT_EQ(request->totalBytesRead(), request->rawResponseData().size());
}

TEST(VoiceDownload, TextThatIsNoURLFailsWithCode5)
{
    auto request = voiceRequest("not a url");
    EXPECT_FALSE(request->url());
    auto outcome = runRequest(request, downloads());
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.completions, 0);
    EXPECT_TRUE(outcome.blocksOnMain);
    EXPECT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), kStreamHTTPRequestErrorDomain);
    EXPECT_EQ(outcome.error->code(), kStreamUnableToCreateRequestErrorType);
    EXPECT_EQ(outcome.error->localizedDescription(), "Unable to create request (bad url?)");
}

TEST(VoiceDownload, AnAnswerThatAsksForCredentialsFailsWithCode3)
{
    auto request = voiceRequest(streamPeers().plain + "/private/a.txt");
    auto outcome = runRequest(request, downloads());
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_TRUE(outcome.blocksOnMain);
    EXPECT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamAuthenticationErrorType);
    EXPECT_EQ(outcome.error->localizedDescription(), "Authentication needed");
    // The failed request still keeps the status code of the answer, so a caller can see the 401
    // behind the error.
    EXPECT_EQ(request->responseStatusCode(), 401);
    EXPECT_EQ(request->authenticationNeeded(), 1);
}

TEST(VoiceDownload, ASilentServerTimesOutAfterFiveSecondsWithCode2)
{
    for (int retries : {0, 2}) {
        // Time moves only when the test advances it, so three attempts of 5.25 s pass without real
        // waiting.
        dispatch::VirtualClock clock;
        LoopbackServer silent;
        // One silent answer per attempt, the first one included: two retries need three.
        for (int i = 0; i <= retries; ++i)
            silent.push({LoopbackServer::Action::Hang, {}});
        auto request = voiceRequest(silent.url("/voice.amr"));
        request->setNumberOfTimesToRetryOnTimeout(retries);
        // Shared, because the blocks hold it and may live longer than this pass of the loop.
        auto outcome = std::make_shared<tov::testing::RequestOutcome>();
        request->setCompletionBlock([outcome] { ++outcome->completions; });
        request->setFailedBlock([outcome] {
            ++outcome->failures;
            outcome->blocksOnMain = dispatch::RunLoop::isMainThread();
        });
        // Added by hand and not through runRequest, as the test has to move the clock while the
        // request is pending.
        downloads()->addOperation(request);
        for (int attempt = 0; attempt <= retries; ++attempt) {
            // The clock may move only after the server has seen this attempt; earlier, the advance
            // could be spent before the new attempt began to count.
            ASSERT_TRUE(silent.waitForRequests(static_cast<std::size_t>(attempt + 1)));
            clock.advance(4.75);
            // Each attempt gets its full five seconds: 4.75 s into the third one, 15.25 s after
            // the first began, nothing has failed yet.
            EXPECT_EQ(outcome->failures, 0) << "attempt " << attempt;
            clock.advance(0.5); // more than 5 s without activity, seen by the 0.25 s check
        }
        EXPECT_EQ(outcome->failures, 1) << retries;
        EXPECT_EQ(outcome->completions, 0);
        EXPECT_TRUE(outcome->blocksOnMain);
        EXPECT_TRUE(request->isFinished());
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code(), kStreamRequestTimedOutErrorType);
        EXPECT_EQ(request->error()->localizedDescription(), "The request timed out");
        EXPECT_EQ(request->retryCount(), retries);
        EXPECT_EQ(silent.received().size(), static_cast<std::size_t>(retries + 1));
        // The queue has to be empty before the clock and the server of this pass are destroyed.
        downloads()->waitUntilAllOperationsAreFinished();
    }
}
