// An announcement composed end to end: a head teacher of two classes writes
// a vote, picks both classes in the chooser (the ticks follow the chosen
// list while rows are reused), sends it, the devserver reads its strJson,
// and the parents of those classes receive it while another class does not.
#include "screens/support/ScreenTest.h"

#include "graphics/Image.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/account/AddressBookCell.h"
#include "screens/school/SendAnnouncementViewController.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UINavigationController.h"


namespace tov::testing {
namespace {

using ui::testing::Finder;

// Adds two things to the screen fixture: the removal of the extra classes a case inserts, and a
// reading of the chooser's ticks by class name.
class Announcements : public ScreenTest {
protected:
    // GoogleTest runs this after a failed ASSERT too, so inserted rows go away however the case
    // ends. The next case then starts with the teacher's single class.
    void TearDown() override
    {
        // Keeps user 1002's link to class 11 and drops the others, which covers class 12 as well
        // as 21 to 29. The links go before the organizations they point to.
        runSql("DELETE FROM user_organizations WHERE user_id = 1002 AND organization_id <> 11;"
                                            "DELETE FROM organizations WHERE id BETWEEN 21 AND 29;");
        ScreenTest::TearDown();
    }
    // The chooser's visible rows: name and tick.
    std::map<std::string, bool> shownTicks(AddGroupViewController& chooser)
    {
        // Keyed by the row's name, so the rows on screen need distinct names: two alike would fold
        // into one entry.
        std::map<std::string, bool> ticks;
        // Only cells now on screen are read, so the result depends on the scroll offset. The cast
        // passes over cells of another type.
        for (const auto& cell : chooser.mainTableView()->visibleCells()) {
            if (auto row = std::dynamic_pointer_cast<AddressBookCell>(cell))
                ticks[row->lblName().text()] = row->checked();
        }
        return ticks;
    }
};

// The compose screen stays in the navigation stack under the vote and the chooser, which is why
// one pointer to it serves the whole case.
TEST_F(Announcements, AVoteToTwoClassesReachesTheirParentsOnly)
{
    // The head teacher also teaches class 12, and nine more classes make the chooser scroll.
    std::string classes;
    // Each turn adds a class and the teacher's link to it: id 21 gives code YG-T21 and show_order
    // 21. The range must stay equal to the one TearDown deletes.
    for (int id = 21; id <= 29; ++id) {
        classes += "INSERT INTO organizations (id, parent_id, school_id, type, child_type, depth, code, name, description,"
                   " show_order, is_show, is_delete, created_on, modified_on) VALUES (" +
                   std::to_string(id) + ", 1, 1, 2, 0, 1, 'YG-T" + std::to_string(id) + "', '兴趣班" +
                   std::to_string(id) + "', '', " + std::to_string(id) +
                   ", 1, 0, '2015-09-01 08:00:00', '2015-09-01 08:00:00');"
                   "INSERT INTO user_organizations (user_id, organization_id) VALUES (1002, " +
                   std::to_string(id) + ");";
    }
    // Runs before the sign-in, so the app finds the links the first time it asks for the teacher's
    // classes.
    runSql(classes + "INSERT INTO user_organizations (user_id, organization_id) VALUES (1002, 12);");
    signInDirect(kTeacher);
    launch();
    auto made = ViewControllerBase::viewControllerForName("SendAnnouncementViewController", "SendAnnouncementViewController");
    ASSERT_TRUE(made);
    made->setHidesBottomBarWhenPushed(true);
    selectedNavigation()->pushViewController(made, false);
    settleStill();
    auto* compose = topScreen<SendAnnouncementViewController>();
    ASSERT_TRUE(compose);
    // The field itself holds 3 here, one below the 4 it is compared with.
    EXPECT_EQ(compose->feedBackType() + 1, 4) << "free text unless a kind is chosen";

    typeInto(*compose->txtTitle(), "Outing vote");
    typeInto(*compose->txtContent(), "Where shall we go?");
    // A tap beside the fields puts the keyboard away, uncovering the kinds.
    ASSERT_TRUE(driver.tapAt({4, 70}));
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(Finder::text("投票")));
    settleStill();
    ASSERT_TRUE(topScreen<SendAnnouncementVoteViewController>());
    auto* vote = topScreen<SendAnnouncementVoteViewController>();
    typeInto(*vote->txtOptions()[0], "Park");
    typeInto(*vote->txtOptions()[1], "Zoo");
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    settleStill();
    // The same object must be on top again; a new compose screen would have lost the title and
    // text typed above.
    ASSERT_EQ(topScreen<SendAnnouncementViewController>(), compose);
    EXPECT_EQ(compose->arrOptionItem().size(), 2u);

    ASSERT_TRUE(driver.tap(Finder::text("选择")));
    // Polls for the screen and its rows together, as the rows may come later than the screen. Ten
    // is the least to expect: the nine generated classes and class 12.
    ASSERT_TRUE(waitFor([&] {
        auto* chooser = topScreen<AddGroupViewController>();
        return chooser && chooser->fakeData().size() >= 10;
    }));
    settleStill();
    auto* chooser = topScreen<AddGroupViewController>();
    ASSERT_TRUE(chooser);
    // The names belong to classes 11 and 12, whose ids are looked for in the request below. Both
    // rows must be on screen without scrolling, or tapped stays false and the failure names the
    // class.
    for (const std::string name : {"大一班", "中一班"}) {
        bool tapped = false;
        for (const auto& cell : chooser->mainTableView()->visibleCells()) {
            auto row = std::dynamic_pointer_cast<AddressBookCell>(cell);
            if (row && row->lblName().text() == name) {
                ASSERT_TRUE(driver.tap(row->btnCheck()));
                tapped = true;
            }
        }
        EXPECT_TRUE(tapped) << name;
    }
    // Read while the chooser is still on top and before 完成 is tapped: a tick goes straight into
    // the list the compose screen holds.
    EXPECT_EQ(compose->arrSOrgin()->size(), 2u) << "the compose's own list, shared";
    // Down to the last rows and back: reused cells show the chosen list.
    auto& table = *chooser->mainTableView();
    // The furthest offset that still fills the table: content 800 high in a table of 500 gives
    // 300, with the last row at the bottom edge.
    table.setContentOffset({0, table.contentSize().height - table.bounds().size.height});
    settleStill();
    // The expected tick follows from the name alone, so one rule serves for each row at both ends
    // of the table.
    const auto chosen = [](const std::string& name) { return name == "大一班" || name == "中一班"; };
    for (const auto& [name, ticked] : shownTicks(*chooser))
        EXPECT_EQ(ticked, chosen(name)) << name << " at the bottom";
    table.setContentOffset({0, 0});
    settleStill();
    const auto ticks = shownTicks(*chooser);
    // The loop after this would pass on an empty map, so the presence of both names is checked
    // first.
    EXPECT_TRUE(ticks.count("大一班") && ticks.count("中一班"));
    for (const auto& [name, ticked] : ticks)
        EXPECT_EQ(ticked, chosen(name)) << name << " back at the top";
    EXPECT_TRUE(golden("announcement_chooser"));
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    settleStill();
    ASSERT_EQ(topScreen<SendAnnouncementViewController>(), compose);
    // The chosen kind in its own orange, not dimmed as a disabled button; the others green.
    const auto kindColour = [&](const char* kind) {
        // ASSERT cannot be used in a lambda that returns a value, so a missing title is reported
        // by EXPECT and the early return keeps the null from being dereferenced.
        const ui::UIView* shown = driver.find(Finder::text(kind));
        EXPECT_TRUE(shown) << kind;
        if (!shown)
            return gfx::Rgba8{};
        // Beside the title, inside the rounded corners; pixels at scale 2.
        const ui::Point at = ui::testing::UIDriver::screenCenter(*shown);
        // A title centred at (100, 200) is sampled 38 points to the left and 12 up, at (62, 188),
        // which is pixel (124, 376).
        return driver.render()->bitmap().pixel(static_cast<std::uint32_t>(2 * (at.x - 38)),
                                               static_cast<std::uint32_t>(2 * (at.y - 12)));
    };
    EXPECT_EQ(kindColour("投票"), (gfx::Rgba8{229, 113, 30, 255}));
    for (const char* kind : {"文本", "表决"})
        EXPECT_EQ(kindColour(kind), (gfx::Rgba8{0x2f, 0x97, 0x2c, 255})) << kind;
    EXPECT_TRUE(golden("announcement_compose"));

    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    ASSERT_TRUE(waitFor([&] { return !calls("Post.Publish").empty(); }));
    settleStill();
    const auto sent = calls("Post.Publish").front();
    EXPECT_EQ(sent.param("feedBackType"), "3");
    const std::string strJson = sent.param("strJson").value_or("");
    // Looks for fragments, so the order of the members is free. The options are numbered from 1,
    // and SUser is empty because whole classes were picked and no single person.
    for (const char* part : {"\"OrganizationID\":11", "\"OrganizationID\":12", "\"SortNumber\":1", "\"SortNumber\":2",
                             "\"SUser\":[]"})
        EXPECT_NE(strJson.find(part), std::string::npos) << part << " in " << strJson;

    // Finds the post by its title, so no other post in the database may be called 'Outing vote',
    // or its recipients would be counted too.
    const auto reached = [&](int userId) {
        return sqlNumber("SELECT COUNT(*) FROM post_recipients r JOIN posts p ON p.id = r.post_id"
                                 " WHERE p.title = 'Outing vote' AND r.user_id = " +
                                     std::to_string(userId));
    };
    EXPECT_EQ(reached(2001), 1) << "a parent of class 11";
    EXPECT_EQ(reached(2003), 1) << "a parent of class 12";
    EXPECT_EQ(reached(2004), 0) << "a parent of class 13";
    EXPECT_EQ(sqlNumber("SELECT COUNT(*) FROM post_options o JOIN posts p ON p.id = o.post_id"
                                " WHERE p.title = 'Outing vote'"),
              2);
}

// Title and text are both filled in, which leaves the missing recipient as the one reason not to
// send.
TEST_F(Announcements, SendingNeedsARecipient)
{
    signInDirect(kTeacher);
    launch();
    auto made = ViewControllerBase::viewControllerForName("SendAnnouncementViewController", "SendAnnouncementViewController");
    ASSERT_TRUE(made);
    selectedNavigation()->pushViewController(made, false);
    settleStill();
    auto* compose = topScreen<SendAnnouncementViewController>();
    ASSERT_TRUE(compose);
    typeInto(*compose->txtTitle(), "Nobody");
    typeInto(*compose->txtContent(), "To no one");
    compose->view().endEditing(true);
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    settleStill();
    // Checked after settling, since a request still on its way would not have been recorded yet.
    EXPECT_TRUE(calls("Post.Publish").empty());
    EXPECT_EQ(topScreen<SendAnnouncementViewController>(), compose);
}

// Needs no app or server, so it is a plain TEST. It searches the raw text and not a parsed value,
// because the escaping itself is what it checks.
TEST(SendTargetSetJson, TheEncoderWritesEveryText)
{
    // A typed backslash and quote stay inside their string.
    const std::string json = sendTargetSetJson({userEntry(fd::Value("a\\\"},{\"UserID\":1"), fd::Value(7))}, {},
                                               {optionEntry("x\ny", 1)}, fd::Value("all"));
    // The name in plain characters is a\"},{"UserID":1. The backslash becomes two and each quote
    // gains one; unescaped, the text would close its string and begin a second entry.
    EXPECT_NE(json.find(R"("U_CName":"a\\\"},{\"UserID\":1")"), std::string::npos) << json;
    // The raw literal holds a backslash and an n, so a real line break in the output would not
    // match.
    EXPECT_NE(json.find(R"("ItemName":"x\ny")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("SpecialOrginKey":"all")"), std::string::npos) << json;
    // Options and key are left at their defaults. The two lists are still written, as empty
    // arrays, while OptionItem is left out altogether.
    const std::string empty = sendTargetSetJson({}, {});
    EXPECT_NE(empty.find(R"("SUser":[])"), std::string::npos) << empty;
    EXPECT_NE(empty.find(R"("SOrgin":[])"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("OptionItem"), std::string::npos) << "no options, no member";
}

} // namespace
} // namespace tov::testing
