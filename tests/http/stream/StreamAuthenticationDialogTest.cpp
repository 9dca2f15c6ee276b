// The authentication dialog's logic against nginx's Basic challenge and
// scripted Digest and NTLM challenges: one dialog serves every waiting
// request of the same origin and realm, others wait for the next dialog,
// and the table shows what each challenge asks for.
#include "StreamPeers.h"

#include "support/LogCapture.h"
#include "support/MainLoopPump.h"

#include "dispatch/RunLoop.h"
#include "http/stream/StreamAuthenticationDialog.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

// Shows nothing: keeps the dialogs it was asked to show and answers with typed texts.
class RecordingPresenter : public StreamAuthenticationDialogPresenter {
public:
    void showDialog(StreamAuthenticationDialog& dialog) override
    {
        shown.push_back(std::static_pointer_cast<StreamAuthenticationDialog>(dialog.shared_from_this()));
    }
    void dismissDialog(StreamAuthenticationDialog& dialog) override
    {
        ++dismissed;
        dialog.didDisappear();
    }
    std::string fieldText(const StreamAuthenticationDialog&, int section, int row) const override
    {
        return section == 0 ? (row == 0 ? user : password) : domain;
    }
    std::vector<fd::Ref<StreamAuthenticationDialog>> shown;
    int dismissed = 0;
    std::string user, password, domain;
};

class StreamAuthenticationDialogTest : public ::testing::Test {
protected:
    StreamAuthenticationDialogTest()
    {
        StreamHTTPRequest::clearSession();
        StreamAuthenticationDialog::setPresenter(presenter);
    }
    ~StreamAuthenticationDialogTest() override
    {
        StreamAuthenticationDialog::setPresenter(nullptr);
        StreamHTTPRequest::clearSession();
    }

    struct Watched {
        fd::Ref<StreamHTTPRequest> request;
        std::shared_ptr<int> ends = std::make_shared<int>(0);
    };
    static Watched start(const std::string& url)
    {
        Watched w{StreamHTTPRequest::requestWithURL(url)};
        w.request->setShouldPresentAuthenticationDialog(true);
        w.request->setUseSessionPersistence(false);
        // Several challenged requests retrying at once on kept connections can
        // leave one waiting for its time-out (a fault of the pool, not of the dialog).
        w.request->setShouldAttemptPersistentConnection(false);
        auto ends = w.ends;
        w.request->setCompletionBlock([ends] { ++*ends; });
        w.request->setFailedBlock([ends] { ++*ends; });
        w.request->startAsynchronous();
        return w;
    }

    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

LoopbackServer::Script challenge(const std::string& value)
{
    return {LoopbackServer::Action::Reply,
            LoopbackServer::keepAliveResponse(401, "denied", {{"WWW-Authenticate", value}})};
}

TEST_F(StreamAuthenticationDialogTest, OneDialogAnswersThreeRequestsAndAnotherHostWaits)
{
    LogCapture log;
    LoopbackServer other;
    other.setHandler([](const LoopbackServer::Received&) { return challenge("Basic realm=\"Other\""); });
    const std::string url = streamPeers().plain + "/private/a.txt";
    std::vector<Watched> same;
    for (int i = 0; i < 3; ++i)
        same.push_back(start(url));
    ASSERT_TRUE(runMainLoopUntil([&] { return StreamAuthenticationDialog::waitingRequests().size() == 2; }));
    Watched elsewhere = start(other.url("/secret"));
    ASSERT_TRUE(runMainLoopUntil([&] { return StreamAuthenticationDialog::waitingRequests().size() == 3; }));

    ASSERT_EQ(presenter->shown.size(), 1u);
    auto dialog = presenter->shown[0];
    EXPECT_EQ(dialog, StreamAuthenticationDialog::currentDialog());
    EXPECT_EQ(dialog->type(), StreamAuthenticationDialog::kServerAuthentication);
    EXPECT_EQ(dialog->title(), "127.0.0.1");
    EXPECT_EQ(dialog->prompt(true), "Login to this secure server.");
    EXPECT_EQ(dialog->prompt(false), std::nullopt);
    EXPECT_EQ(dialog->headerTitle(0), "Tov");
    const auto sharing = dialog->requestsRequiringTheseCredentials();
    ASSERT_EQ(sharing.size(), 3u);
    EXPECT_EQ(sharing.back(), dialog->request());

    presenter->user = "teacher";
    presenter->password = "secret";
    dialog->loginWithCredentialsFromDialog();
    ASSERT_TRUE(runMainLoopUntil([&] {
        return std::all_of(same.begin(), same.end(),
                           [](const Watched& w) { return *w.ends > 0 && w.request->isFinished(); });
    }));
    for (const auto& w : same) {
        EXPECT_FALSE(w.request->error()) << w.request->error()->localizedDescription();
        EXPECT_EQ(w.request->responseStatusCode(), 200);
        EXPECT_EQ(text(w.request->responseData()), "private");
        EXPECT_EQ(w.request->username(), "teacher");
    }
    // The other host waited for a dialog of its own; Cancel gives code 3.
    ASSERT_TRUE(runMainLoopUntil([&] { return presenter->shown.size() == 2; }));
    EXPECT_EQ(presenter->shown[1]->request(), elsewhere.request);
    EXPECT_EQ(presenter->shown[1]->headerTitle(0), "Other");
    EXPECT_TRUE(StreamAuthenticationDialog::waitingRequests().empty());
    presenter->shown[1]->cancelAuthenticationFromDialog();
    ASSERT_TRUE(runMainLoopUntil([&] { return *elsewhere.ends > 0 && elsewhere.request->isFinished(); }));
    ASSERT_TRUE(elsewhere.request->error());
    EXPECT_EQ(elsewhere.request->error()->code(), kStreamAuthenticationErrorType);
    EXPECT_EQ(presenter->dismissed, 2);
    EXPECT_FALSE(StreamAuthenticationDialog::currentDialog());
    // Neither the password nor the header that carries it reached the log.
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("dGVhY2hlcjpzZWNyZXQ"), std::string::npos) << message;
    }
}

TEST_F(StreamAuthenticationDialogTest, TheTableShowsWhatTheChallengeAsks)
{
    struct Case {
        const char* challenge;
        int sections;
        const char* footer;
    };
    const Case cases[] = {
        {"Basic realm=\"School\"", 1, "Password will be sent in the clear."},
        {"Digest realm=\"School\", nonce=\"abc\", qop=\"auth\"", 1, "Password will be sent securely."},
        {"NTLM", 2, "Password will be sent securely."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challenge);
        presenter->shown.clear();
        LoopbackServer server;
        server.setHandler([&](const LoopbackServer::Received& r) {
            if (net::headerValue(r.headers, "Authorization"))
                return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::response(403, "no")};
            return challenge(c.challenge);
        });
        Watched w = start(server.url("/page"));
        ASSERT_TRUE(runMainLoopUntil([&] { return !presenter->shown.empty(); }));
        auto dialog = presenter->shown[0];
        EXPECT_EQ(dialog->numberOfSections(), c.sections);
        EXPECT_EQ(dialog->numberOfRows(0), 2);
        EXPECT_EQ(dialog->placeholder(0, 0), "User");
        EXPECT_EQ(dialog->placeholder(0, 1), "Password");
        EXPECT_TRUE(dialog->isSecureEntry(0, 1));
        EXPECT_FALSE(dialog->isSecureEntry(0, 0));
        EXPECT_EQ(dialog->footerTitle(c.sections - 1), c.footer);
        EXPECT_EQ(dialog->footerHeight(c.sections - 1), 30.0f);
        EXPECT_EQ(dialog->headerHeight(0, false), 30.0f);
        EXPECT_EQ(dialog->headerHeight(0, true), 54.0f);
        if (c.sections == 2) {
            EXPECT_EQ(dialog->numberOfRows(1), 1);
            EXPECT_EQ(dialog->placeholder(1, 0), "Domain");
            EXPECT_EQ(dialog->footerTitle(0), std::nullopt);
            EXPECT_EQ(dialog->footerHeight(0), 0.0f);
            EXPECT_EQ(dialog->headerHeight(1, false), 0.0f);
        }
        presenter->user = "parent";
        presenter->password = "pw";
        presenter->domain = "SCHOOL";
        dialog->loginWithCredentialsFromDialog();
        EXPECT_EQ(w.request->username(), "parent");
        EXPECT_EQ(w.request->password(), "pw");
        EXPECT_EQ(w.request->domain(), c.sections == 2 ? "SCHOOL" : "");
        ASSERT_TRUE(runMainLoopUntil([&] { return *w.ends > 0 && w.request->isFinished(); }));
    }
}

TEST_F(StreamAuthenticationDialogTest, WithoutAPresenterNobodyWaits)
{
    StreamAuthenticationDialog::setPresenter(nullptr);
    Watched w = start(streamPeers().plain + "/private/a.txt");
    ASSERT_TRUE(runMainLoopUntil([&] { return *w.ends > 0 && w.request->isFinished(); }));
    ASSERT_TRUE(w.request->error());
    EXPECT_EQ(w.request->error()->code(), kStreamAuthenticationErrorType);
    EXPECT_FALSE(StreamAuthenticationDialog::currentDialog());
}

} // namespace
} // namespace tov::testing
