// The stream requests' authentication dialog on screen, for an NTLM
// challenge from a scripted peer: the bar, the grouped fields with the
// keyboard up, typing into the fields and pressing Login.
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"

#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPHeaders.h"
#include "ui/StreamAuthenticationDialogView.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UIScreen.h"
#include "uikit/UITextField.h"

namespace tov {
namespace {

using tov::testing::LoopbackServer;

// The fixture joins three parts: a window, the dialog view installed as the presenter, and a
// loopback peer. The peer answers 401 with an NTLM challenge until a request carries an
// Authorization header, then 403, so a login ends the request without the peer taking part in a
// real NTLM exchange.
class AuthenticationDialogView : public ui::UIKitPictureTest {
protected:
    AuthenticationDialogView()
    {
        window = showWindow();
        StreamAuthenticationDialogView::install();
        // The 401 goes out as a keep-alive response because NTLM authenticates a connection, not a
        // single request. The 403 after it is no new challenge, so the login leads to an end and
        // not to a second dialog.
        server.setHandler([](const LoopbackServer::Received& r) {
            if (net::headerValue(r.headers, "Authorization"))
                return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::response(403, "no")};
            return LoopbackServer::Script{
                LoopbackServer::Action::Reply,
                LoopbackServer::keepAliveResponse(401, "denied", {{"WWW-Authenticate", "NTLM"}})};
        });
    }
    // A request to the NTLM peer whose dialog is on screen, and its count of ends.
    std::pair<fd::Ref<StreamHTTPRequest>, std::shared_ptr<int>> startChallengedRequest()
    {
        auto request = StreamHTTPRequest::requestWithURL(server.url("/school"));
        request->setShouldPresentAuthenticationDialog(true);
        // Both blocks hold the counter through a shared pointer taken by value, so it outlives
        // this function and any early return from the test body. Success and failure add to the
        // same count: a test that waits for it sees the end either way.
        auto ended = std::make_shared<int>(0);
        request->setCompletionBlock([ended] { ++*ended; });
        request->setFailedBlock([ended] { ++*ended; });
        request->startAsynchronous();
        // The challenge arrives asynchronously, so the main loop has to run until a dialog is
        // current. The advance after it gives the dialog time to come on screen before its fields
        // are looked up.
        EXPECT_TRUE(
            tov::testing::runMainLoopUntil([] { return StreamAuthenticationDialog::currentDialog() != nullptr; }));
        driver.advance(0.6);
        return {request, ended};
    }
    static fd::Ref<StreamAuthenticationDialogController> shownController()
    {
        // The cast is unchecked and relies on the presenter still being the one the constructor
        // installed. A null presenter stays null through the cast and gives a null controller, as
        // a missing dialog does.
        auto view = std::static_pointer_cast<StreamAuthenticationDialogView>(StreamAuthenticationDialog::presenter());
        auto dialog = StreamAuthenticationDialog::currentDialog();
        return view && dialog ? view->controllerFor(*dialog) : nullptr;
    }

    ~AuthenticationDialogView() override
    {
        // A test that stopped at a failed assertion can leave its dialog up. It is cancelled while
        // the presenter is still installed, and the presenter, which is static state, goes last so
        // that the next test starts without it.
        if (auto dialog = StreamAuthenticationDialog::currentDialog())
            dialog->cancelAuthenticationFromDialog();
        driver.advance(1);
        StreamAuthenticationDialog::setPresenter(nullptr);
    }

    fd::Ref<ui::UIWindow> window;
    LoopbackServer server;
};

TEST_F(AuthenticationDialogView, TheNTLMDialogAsksForUserPasswordAndDomain)
{
    auto [request, ended] = startChallengedRequest();
    auto controller = shownController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->usernameField() && controller->passwordField() && controller->domainField())
        << driver.tree();
    EXPECT_TRUE(controller->usernameField()->isFirstResponder());
    EXPECT_TRUE(ui::UIKeyboard::isVisible());
    // The keyboard's height is kept clear below the table.
    EXPECT_EQ(controller->tableView()->contentInset().bottom, ui::UIKeyboard::shownFrame().size.height);
    EXPECT_TRUE(controller->passwordField()->isSecureTextEntry());
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "ui/golden/authentication-ntlm.png"));

    // There is no tap first: the username field is already first responder, so the text lands
    // there. The other two fields have to be tapped.
    ASSERT_TRUE(driver.type("parent"));
    ASSERT_TRUE(driver.tap(*controller->passwordField()));
    ASSERT_TRUE(driver.type("pw"));
    ASSERT_TRUE(driver.tap(*controller->domainField()));
    ASSERT_TRUE(driver.type("SCHOOL"));
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("Login")));
    // The credentials are read before the clock moves on, so pressing Login must have put them on
    // the request by the time the tap returns.
    EXPECT_EQ(request->username(), "parent");
    EXPECT_EQ(request->password(), "pw");
    EXPECT_EQ(request->domain(), "SCHOOL");
    driver.advance(0.6);
    EXPECT_FALSE(StreamAuthenticationDialog::currentDialog());
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *ended > 0 && request->isFinished(); }));
}

TEST_F(AuthenticationDialogView, LandscapeDropsThePromptAndTurnsTheView)
{
    auto [request, ended] = startChallengedRequest();
    auto controller = shownController();
    ASSERT_TRUE(controller);
    // In portrait the bar starts below the prompt, at the prompt's height; after the turn it
    // starts at 0.
    EXPECT_EQ(controller->bar()->frame().origin.y, StreamAuthenticationDialogController::kPromptHeight);
    controller->orientationChanged(StreamDialogOrientation::LandscapeLeft);
    driver.advance(0.4);
    EXPECT_EQ(controller->bar()->frame().origin.y, 0);
    const auto screen = ui::UIScreen::mainScreen().applicationFrame();
    // Width and height are compared crosswise: the bounds are in the view's own turned
    // coordinates, while the application frame stays in portrait ones.
    EXPECT_EQ(controller->view().bounds().size.width, screen.size.height);
    EXPECT_EQ(controller->view().bounds().size.height, screen.size.width);
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("取消")));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *ended > 0 && request->isFinished(); }));
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code(), kStreamAuthenticationErrorType);
    driver.advance(0.6);
}

} // namespace
} // namespace tov
