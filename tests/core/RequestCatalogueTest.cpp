// The request catalogue against the real devserver: every request class sends
// its method with its verb, exactly its parameters (misspelt keys included)
// and files, a valid signature and its loading indicator, and the server's
// answer is built into its reply class and passes the error gate; the guards,
// the escaped search code, the pictures and the synchronous requests that
// hold other main-loop work until they return.
#include "ApiRoadFixture.h"
#include "FixedTime.h"

#include "core/api/QandeliOSUtil.h"
#include "core/api/RequestPictures.h"
#include "core/requests/friend/ContactFirendSerarchRequest.h"
#include "core/requests/friend/FriendAddRequest.h"
#include "core/requests/friend/FriendFirendSerarchRequest.h"
#include "core/requests/friend/FriendFriendListRequest.h"
#include "core/requests/friend/FriendInviteFreindRequest.h"
#include "core/requests/friend/GetUserRelationRequest.h"
#include "core/requests/friend/TempFriendListRequest.h"
#include "core/requests/organization/CreateGroupRequest.h"
#include "core/requests/organization/DelGroupRequest.h"
#include "core/requests/organization/GetSchoolConfRequest.h"
#include "core/requests/organization/GroupUserListRequest.h"
#include "core/requests/organization/OrganizationListRequest.h"
#include "core/requests/organization/OrganizationUserListRequest.h"
#include "core/requests/organization/UserGroupListRequest.h"
#include "core/requests/post/PostBoolTypeFeedBackRequest.h"
#include "core/requests/post/PostBoolTypeItemRequest.h"
#include "core/requests/post/PostBoolTypeResultRequest.h"
#include "core/requests/post/PostChooseTypeFeedBackRequest.h"
#include "core/requests/post/PostChooseTypeResultRequest.h"
#include "core/requests/post/PostGetDeletePostRequest.h"
#include "core/requests/post/PostHomeBoolTypeResultRequest.h"
#include "core/requests/post/PostHomeChooseTypeResultRequest.h"
#include "core/requests/post/PostHomeTextTypeResultRequest.h"
#include "core/requests/post/PostListRequest.h"
#include "core/requests/post/PostOptionTypeItemRequest.h"
#include "core/requests/post/PostPublishRequest.h"
#include "core/requests/post/PostSerarchRequest.h"
#include "core/requests/post/PostTextTypeFeedBackRequest.h"
#include "core/requests/post/PostTextTypeResultRequest.h"
#include "core/requests/post/PushMessageGetUserPushCountRequest.h"
#include "core/requests/post/PushMessageGetUserPushInfoRequest.h"
#include "core/requests/post/UnreadMessageApiListRequest.h"
#include "core/requests/school/HealthCareInfoAddRequest.h"
#include "core/requests/school/HealthCareInfoListRequest.h"
#include "core/requests/school/HomeworkAddRequest.h"
#include "core/requests/school/HomeworkListRequest.h"
#include "core/requests/school/SchoolAlbumAddRequest.h"
#include "core/requests/school/SchoolAlbumListRequest.h"
#include "core/requests/space/FriendPostListRequest.h"
#include "core/requests/space/SpaceCommentAddRequest.h"
#include "core/requests/space/SpaceCommentListRequest.h"
#include "core/requests/space/SpaceDelRequest.h"
#include "core/requests/space/SpaceGetRequest.h"
#include "core/requests/space/SpaceListRequest.h"
#include "core/requests/space/SpaceSendRequest.h"
#include "core/requests/space/SpaceZanRequest.h"
#include "core/requests/user/FeedBackSumbitRequest.h"
#include "core/requests/user/GetUseByLoginNameRequest.h"
#include "core/requests/user/GetUserSubscribeRequest.h"
#include "core/requests/user/UploadAvatarRequest.h"
#include "core/requests/user/UserBindUserPushInfoRequest.h"
#include "core/requests/user/UserChangeNickNameRequest.h"
#include "core/requests/user/UserChangePasswordRequest.h"
#include "core/requests/user/UserChangeRelationNameRequest.h"
#include "core/requests/user/UserCommonRegisterRequest.h"
#include "core/requests/user/UserEditPohoneNumberRequest.h"
#include "core/requests/user/UserGetRequest.h"
#include "core/requests/user/UserLoginRequest.h"
#include "core/requests/user/UserRegisterUserBindStudentCardRequest.h"
#include "core/requests/user/UserStudentCardRegisterRequest.h"
#include "devserver/RequestSigning.h"
#include "dispatch/Main.h"
#include "dispatch/RunLoop.h"
#include "model/BaseErrorResponse.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <random>
#include <set>
#include <thread>

using namespace tov;
using tov::testing::ApiRoadTest;
using tov::testing::Delivery;
using tov::testing::DevServerProcess;
using tov::testing::FixedTime;

namespace {

// Ids are held as fd::Value, built here from numbers; the catalogue expects them on the wire as
// plain text, so 1004 has to arrive as "1004".
const fd::Value kUser(1004);    // a teacher
const fd::Value kTeacher(1003); // a teacher of two classes
const fd::Value kParent(2001);
const fd::Value kFriend(2003); // a parent, friend of kUser

// A picture small enough to go at full quality, and one whose noise does not.
fd::Ref<gfx::Image> smallPicture()
{
    // A flat 40 by 30 picture is only 4800 bytes even as raw RGBA, far below the 200000 byte limit
    // that RequestPictures.FileNamesAndEncodings pins down.
    return gfx::Image::filled(gfx::Size{40, 30}, gfx::Rgba8{200, 120, 40, 255});
}

fd::Ref<gfx::Image> noisyPicture()
{
    gfx::Bitmap bitmap(640, 480);
    // The seed is fixed, and the output of std::mt19937 is laid down by the standard, so the same
    // noise comes out on each run. The expected JPEG sizes are computed from one encoding and
    // compared with another, which needs identical pixels.
    std::mt19937 random(7);
    // Noise hardly compresses, which is what pushes the full-quality JPEG of 640 by 480 pixels
    // over the limit. The cast keeps the low 8 bits of each 32-bit draw.
    for (std::uint8_t& byte : bitmap.pixels())
        byte = static_cast<std::uint8_t>(random());
    // The noise also landed in the alpha bytes, so they are set back to opaque afterwards. A pixel
    // takes four bytes with alpha last: for x = 2 the byte written is 2 * 4 + 3 = 11.
    for (std::uint32_t y = 0; y < bitmap.height(); ++y)
        for (std::uint32_t x = 0; x < bitmap.width(); ++x)
            bitmap.row(y)[x * 4 + 3] = 255;
    return gfx::Image::withBitmap(std::move(bitmap));
}

// What the HUD has to record for a call: the label is compared with the overlay's label and the
// seconds with its hide delay, both for exact equality.
struct Loading {
    const char* label; // nullptr: no loading indicator
    double seconds;
};
constexpr Loading kNoLoading{nullptr, 0};
constexpr Loading kLoading{"Loading...", 10};
constexpr Loading kSubmitting{"提交中...", 60};

// What a call uploads besides its parameters.
enum class Files { None, Avatar, Pictures };

// Filled: the reply carries a non-empty List, or an Obj.
enum class Payload { Any, Filled };

// The pictures a call may send: the avatar, or the two publishing pictures.
struct Uploads {
    // The pictures are handed to the start functions as an argument because those functions are
    // plain pointers and cannot capture the fixture.
    fd::Ref<gfx::Image> avatar;
    std::vector<fd::Ref<gfx::Image>> pictures;
};

// The value is the text after the server has decoded the request once, not the escaped form in the
// URL. Keys are compared exactly, so "userId", "userID" and "userid" are three different keys.
struct Param {
    const char* key;
    const char* value;
};

// Rows of plain members only: the table is constant data, with no code to
// build or destroy it.
struct Row {
    // Used only to label failures through SCOPED_TRACE; the check itself identifies the call by
    // its method.
    const char* request;
    const char* method;
    const char* verb;
    // A function pointer accepts only lambdas without captures. The ids and JSON texts they use
    // are namespace constants, which need no capture.
    void (*start)(const Uploads&, QandelCallback);
    // The request's own parameters, as the server reads them.
    std::initializer_list<Param> params;
    Files files;
    // Compared with className() of the reply object, so it must match letter for letter, as in
    // "PostBoolTypeResultReseponse".
    const char* reply;
    Loading loading;
    // The default lets a row leave out its last entry when an empty payload is acceptable; such a
    // row still has its reply class and the error gate checked.
    Payload payload = Payload::Any;
};

// Gives the size the server should report for an uploaded picture, by running the same encoder at
// the same quality. A failed encoding is recorded with EXPECT, because ASSERT cannot be used in a
// function that returns a value, and then yields 0.
std::size_t jpegSize(const fd::Ref<gfx::Image>& picture, double quality)
{
    auto data = picture->jpegData(quality);
    EXPECT_TRUE(data.ok());
    return data.ok() ? data.value().size() : 0;
}

class RequestCatalogue : public ApiRoadTest {
protected:
    // As the road's own fixture, with a server that also keeps uploaded files.
    void SetUp() override;
    // The ASSERT macros inside return from this method only, so a broken row does not stop the
    // caller from checking the rows after it.
    void check(const Row& row);

    // Both pictures must be declared before uploads_, which copies these references: members are
    // initialised in the order of their declaration.
    fd::Ref<gfx::Image> small_ = smallPicture();
    fd::Ref<gfx::Image> noisy_ = noisyPicture();
    // The small picture doubles as the avatar and as the first publishing picture, the noisy one
    // is the second. A publishing row therefore covers both sides of the quality limit in one
    // call.
    Uploads uploads_{small_, {small_, noisy_}};
    // A fresh directory for each test, since GoogleTest builds a new fixture object every time.
    tov::testing::TempDir files_;
};

// Replaces the base SetUp without calling it, so the server, the HUD and the client are all put in
// place here. The order matters: the client is registered with the key, secret and address that
// only a started server can give.
void RequestCatalogue::SetUp()
{
    DevServerProcess::Options options;
    options.filesDir = files_.path();
    auto started = DevServerProcess::start(options);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // server_ that was not set.
    ASSERT_TRUE(started.ok()) << started.error().localizedDescription();
    server_ = std::move(started.value());
    // From here on the loading indicators and messages end up in hud_, where the tests read them
    // back as overlays.
    HUDPresenter::install(hud_);
    // The calls in the tests are not handed a client, so this registration has to come before the
    // first request is started.
    client_ = QandelClient::registeriOSClient(server_->appKey(), server_->appSecret(), server_->apiUrl());
}

// Demo data of the server: users 1004 (teacher of class 12), 1003 (teacher of classes 11 and 12), 2001-2003
// (parents); announcements 2 (agree/disagree, options 1 and 2), 3 (vote, options 3 to 5) and 4 (free text);
// space articles 1 to 4; the chat group 14; unbound student cards 2015000103 and 2015000302.
constexpr const char* kToClass12 = R"({"SOrgin":[{"OrganizationID":12}]})";
// Two adjacent raw strings that the compiler joins into one JSON text. The split falls between the
// array elements, after the comma, so no character is added or lost.
constexpr const char* kVote = R"({"SOrgin":[{"OrganizationID":12}],"OptionItem":[{"ItemName":"植物园","SortNumber":1},)"
                              R"({"ItemName":"海洋馆","SortNumber":2}]})";
constexpr const char* kMembers = R"({"SUser":[{"UserID":2003}]})";

// One row per asynchronous request. The braces that fill each parameter list create a hidden array
// which lives as long as this table, so rows should be used by reference from here and lists
// should not be copied out of a temporary Row. A new row also changes the count checked in
// EveryRequestSendsItsMethodParametersAndFiles.
constexpr Row kCatalogue[] = {
    {"UploadAvatarRequest",
     "User.UploadAvatar",
     "POST",
     [](const Uploads& up, QandelCallback cb) {
         // The one row that sends its picture as an avatar: the file goes out under the name
         // "image" instead of a numbered one, and its size is expected to be that of the
         // full-quality JPEG.
         UploadAvatarRequest::Instance()->UploadAvatar(std::move(cb), kUser, up.avatar);
     },
     {{"userId", "1004"}},
     Files::Avatar,
     "UserLoginResponse",
     kLoading,
     Payload::Filled},
    {"ContactFirendSerarchRequest",
     "Friend.ContactFirendSerarch",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The search text arrives as it was typed. Compare the next row, whose request escapes
         // the same "code" parameter itself.
         ContactFirendSerarchRequest::Instance()->ContactFirendSerarch(std::move(cb), kUser, "杨");
     },
     {{"userID", "1004"}, {"code", "杨"}},
     Files::None,
     "ContactFirendSerarchResponse",
     kNoLoading,
     Payload::Filled},
    {"FriendFirendSerarchRequest",
     "Friend.FirendSerarch",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The request escapes the code once and the client escapes the whole query again. The
         // server undoes only the outer layer, so the space is still "%20" and the ampersand
         // "%26": "1390 &0" is read as "1390%20%260".
         FriendFirendSerarchRequest::Instance()->FirendSerarch(std::move(cb), "1390 &0");
     },
     {{"code", "1390%20%260"}},
     Files::None,
     "FriendFirendSerarchResponse",
     kNoLoading},
    {"SpaceZanRequest",
     "Space.Zan",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         SpaceZanRequest::Instance()->SpaceZan(std::move(cb), kUser, fd::Value(1));
     },
     {{"userId", "1004"}, {"articleID", "1"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"GroupUserListRequest",
     "OrganizationApi.GroupUserList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The group id is passed as text here and as a number in the DelGroup row; both have to
         // reach the server as "14".
         GroupUserListRequest::Instance()->GroupUserList(std::move(cb), fd::Value("14"));
     },
     {{"groupId", "14"}},
     Files::None,
     "GroupUserListResponse",
     kNoLoading,
     Payload::Filled},
    {"CreateGroupRequest",
     "OrganizationApi.CreateGroup",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The member list is JSON text that travels as one ordinary parameter, so its quotes and
         // brackets must survive the escaping unchanged.
         CreateGroupRequest::Instance()->CreateGroup(std::move(cb), kUser, "秋游小组", kMembers);
     },
     {{"userId", "1004"}, {"name", "秋游小组"}, {"userJson", kMembers}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"HealthCareInfoAddRequest",
     "HealthCareInfo.Add",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The JSON with the receiving classes comes before title and content in the argument
         // list. All three are texts, so a swap would compile; only the values compared by key
         // would show it.
         HealthCareInfoAddRequest::Instance()->HealthCareInfoAdd(std::move(cb), kUser, kToClass12, "保暖", "多穿衣");
     },
     {{"userId", "1004"}, {"title", "保暖"}, {"content", "多穿衣"}, {"strJson", kToClass12}},
     Files::None,
     "BaseObjResponse",
     kSubmitting},
    {"UserBindUserPushInfoRequest",
     "User.BindUserPushInfo2",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Four values are passed but five parameters are expected: the request adds "deviceType"
         // itself. The user's key is all lower case here.
         UserBindUserPushInfoRequest::Instance()->UserBindUserPushInfo(std::move(cb), "bind", kUser, "p-7", "c-9");
     },
     {{"operateType", "bind"}, {"userid", "1004"}, {"pushUserid", "p-7"}, {"channelID", "c-9"}, {"deviceType", "4"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"GetUserSubscribeRequest",
     "User.GetUserSubscribe",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // No filled payload is demanded, so an empty answer passes as long as it has the right
         // class and no error.
         GetUserSubscribeRequest::Instance()->GetUserSubscribe(std::move(cb), kUser);
     },
     {{"userId", "1004"}},
     Files::None,
     "GetUserSubscribeResponse",
     kNoLoading},
    {"PostGetDeletePostRequest",
     "Post.GetDeletePost",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostGetDeletePostRequest::Instance()->PostGetDeletePost(std::move(cb), kParent, "2015-03-01");
     },
     {{"userId", "2001"}, {"lastUpdate", "2015-03-01"}},
     Files::None,
     "PostGetDeletePostResponse",
     kNoLoading,
     Payload::Filled},
    {"GetSchoolConfRequest",
     "ConfigApi.GetSchoolConf",
     "GET",
     [](const Uploads&, QandelCallback cb) { GetSchoolConfRequest::Instance()->GetSchoolConf(std::move(cb), kUser); },
     {{"userId", "1004"}},
     Files::None,
     "GetSchoolConfResponse",
     kNoLoading,
     Payload::Filled},
    {"PushMessageGetUserPushCountRequest",
     "PushMessage.GetUserPushCount",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Asks for what is new since a date; the date is an ordinary string and has to arrive
         // unchanged.
         PushMessageGetUserPushCountRequest::Instance()->PushMessageGetUserPushCount(std::move(cb), kParent,
                                                                                     "2015-03-01");
     },
     {{"userId", "2001"}, {"lastUpdate", "2015-03-01"}},
     Files::None,
     "PushMessageGetUserPushCountResponse",
     kNoLoading,
     Payload::Filled},
    {"PostPublishRequest",
     "Post.Publish",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The content holds markup and the last parameter holds JSON, and both are expected back
         // verbatim after one decoding. The two numbers become the texts "1" and "3".
         PostPublishRequest::Instance()->PostPublish(std::move(cb), kUser, 1, 3, "投票", "<p>去哪里</p>", kVote);
     },
     {{"userId", "1004"},
      {"postType", "1"},
      {"feedBackType", "3"},
      {"title", "投票"},
      {"content", "<p>去哪里</p>"},
      {"strJson", kVote}},
     Files::None,
     "BaseObjResponse",
     kSubmitting},
    {"SpaceGetRequest",
     "Space.Get",
     "GET",
     [](const Uploads&, QandelCallback cb) { SpaceGetRequest::Instance()->SpaceGet(std::move(cb), "1"); },
     {{"articleID", "1"}},
     Files::None,
     "SpaceGetResponse",
     kNoLoading},
    {"UserLoginRequest",
     "User.Login",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Login answers with the same reply class as the avatar upload, so a change to
         // UserLoginResponse touches both rows.
         UserLoginRequest::Instance()->Login(std::move(cb), "13800000004", "123456");
     },
     {{"loginName", "13800000004"}, {"pwd", "123456"}},
     Files::None,
     "UserLoginResponse",
     kLoading,
     Payload::Filled},
    {"PostBoolTypeResultRequest",
     "Post.BoolTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostBoolTypeResultRequest::Instance()->PostBoolTypeResult(std::move(cb), fd::Value(2));
     },
     {{"postID", "2"}},
     Files::None,
     "PostBoolTypeResultReseponse",
     kNoLoading,
     Payload::Filled},
    {"OrganizationUserListRequest",
     "OrganizationApi.OrganizationUserList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The page number and size are passed as integers and expected as decimal text.
         OrganizationUserListRequest::Instance()->OrganizationUserList(std::move(cb), fd::Value(12), 1, 10);
     },
     {{"organizationId", "12"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "OrganizationUserListResponse",
     kNoLoading,
     Payload::Filled},
    {"SchoolAlbumAddRequest",
     "SchoolAlbum.Add",
     "POST",
     [](const Uploads& up, QandelCallback cb) {
         // A call with pictures still has its text parameters checked by name like any other; the
         // pictures are compared separately as file parts.
         SchoolAlbumAddRequest::Instance()->SchoolAlbumAdd(std::move(cb), kUser, kToClass12, "秋色", "落叶",
                                                           up.pictures);
     },
     {{"userId", "1004"}, {"title", "秋色"}, {"content", "落叶"}, {"strJson", kToClass12}},
     Files::Pictures,
     "BaseObjResponse",
     kLoading},
    {"SpaceCommentListRequest",
     "Space.CommentList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         SpaceCommentListRequest::Instance()->SpaceCommentList(std::move(cb), fd::Value(1), 1, 5);
     },
     {{"articleID", "1"}, {"pageNo", "1"}, {"pageSize", "5"}},
     Files::None,
     "SpaceCommentListResponse",
     kNoLoading,
     Payload::Filled},
    {"GetUserRelationRequest",
     "Friend.GetUserRelation",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The first id goes out as "toUserId" and the second as "userId", so the other person
         // comes first. FriendAdd and InviteFreind below take the user first.
         GetUserRelationRequest::Instance()->GetUserRelation(std::move(cb), kFriend, kUser);
     },
     {{"toUserId", "2003"}, {"userId", "1004"}},
     Files::None,
     "FriendGetUserRelationResponse",
     kLoading,
     Payload::Filled},
    {"PostHomeBoolTypeResultRequest",
     "Post.HomeBoolTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Post first, then user; the feedback requests take the user first. Both ids are
         // fd::Value, so the compiler would not notice a swap. The reply class is shared with
         // PostBoolTypeResult.
         PostHomeBoolTypeResultRequest::Instance()->PostHomeBoolTypeResult(std::move(cb), fd::Value(2), kParent);
     },
     {{"postID", "2"}, {"userId", "2001"}},
     Files::None,
     "PostBoolTypeResultReseponse",
     kNoLoading,
     Payload::Filled},
    {"HealthCareInfoListRequest",
     "HealthCareInfo.List",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         HealthCareInfoListRequest::Instance()->HealthCareInfoList(std::move(cb), kUser, 1, 10);
     },
     {{"userId", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "HealthCareInfoListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostChooseTypeResultRequest",
     "Post.ChooseTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostChooseTypeResultRequest::Instance()->PostChooseTypeResult(std::move(cb), fd::Value(3));
     },
     {{"postID", "3"}},
     Files::None,
     "PostChooseTypeResultResponse",
     kNoLoading,
     Payload::Filled},
    {"HomeworkListRequest",
     "Homework.List",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         HomeworkListRequest::Instance()->HomeworkList(std::move(cb), kUser, 1, 10);
     },
     {{"userId", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "HomeworkListResponse",
     kNoLoading,
     Payload::Filled},
    {"FriendPostListRequest",
     "Space.FriendPostList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         FriendPostListRequest::Instance()->FriendPostList(std::move(cb), kParent, 1, 10);
     },
     {{"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "FriendPostListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostBoolTypeFeedBackRequest",
     "Post.BoolTypeFeedBack",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The order is user, post, chosen option. Option 1 is one of the two that belong to
         // announcement 2.
         PostBoolTypeFeedBackRequest::Instance()->PostBoolTypeFeedBack(std::move(cb), kTeacher, fd::Value(2),
                                                                       fd::Value(1));
     },
     {{"userId", "1003"}, {"postID", "2"}, {"result", "1"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"UserGetRequest",
     "User.Get",
     "GET",
     [](const Uploads&, QandelCallback cb) { UserGetRequest::Instance()->UserGet(std::move(cb), kFriend); },
     {{"userID", "2003"}},
     Files::None,
     "UserGetResponse",
     kNoLoading,
     Payload::Filled},
    {"SpaceSendRequest",
     "Space.Send",
     "POST",
     [](const Uploads& up, QandelCallback cb) {
         // This request combines the label of kSubmitting with the 10 seconds of kLoading, so
         // neither constant fits and the row spells its own indicator out.
         SpaceSendRequest::Instance()->SpaceSend(std::move(cb), kUser, "晴天", up.pictures);
     },
     {{"userId", "1004"}, {"content", "晴天"}},
     Files::Pictures,
     "BaseObjResponse",
     Loading{"提交中...", 10}},
    {"TempFriendListRequest",
     "TempFriend.List",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         TempFriendListRequest::Instance()->TempFriendList(std::move(cb), kParent);
     },
     {{"userID", "2001"}},
     Files::None,
     "TempFriendListResponse",
     kNoLoading,
     Payload::Filled},
    {"PushMessageGetUserPushInfoRequest",
     "PushMessage.GetUserPushInfo",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The key is "userid" here, while the matching count request sends "userId" for the same
         // parent.
         PushMessageGetUserPushInfoRequest::Instance()->PushMessageGetUserPushInfo(std::move(cb), kParent,
                                                                                   "2015-03-01");
     },
     {{"userid", "2001"}, {"lastUpdate", "2015-03-01"}},
     Files::None,
     "PushMessageGetUserPushInfoResponse",
     kNoLoading,
     Payload::Filled},
    {"PostOptionTypeItemRequest",
     "Post.OptionTypeItem",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostOptionTypeItemRequest::Instance()->PostOptionTypeItem(std::move(cb), fd::Value(3));
     },
     {{"postID", "3"}},
     Files::None,
     "PostOptionTypeItemResponse",
     kNoLoading,
     Payload::Filled},
    {"OrganizationListRequest",
     "OrganizationApi.OrganizationList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The key ends in a capital D for this call and for UserGroupList, unlike the other
         // OrganizationApi rows that send a user.
         OrganizationListRequest::Instance()->OrganizationList(std::move(cb), kUser, 1, 10);
     },
     {{"userID", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "OrganizationListResponse",
     kNoLoading,
     Payload::Filled},
    {"UserCommonRegisterRequest",
     "User.CommonRegister",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The arguments run phone number, password, name, and the name travels under the key
         // "nikeName", which must keep this spelling to match.
         UserCommonRegisterRequest::Instance()->UserCommonRegister(std::move(cb), "13900000009", "pw9", "小九");
     },
     {{"phoneNumber", "13900000009"}, {"password", "pw9"}, {"nikeName", "小九"}},
     Files::None,
     "UserCommonRegisterResponse",
     kLoading,
     Payload::Filled},
    {"SpaceDelRequest",
     "Space.Del",
     "GET",
     [](const Uploads&, QandelCallback cb) { SpaceDelRequest::Instance()->SpaceDel(std::move(cb), fd::Value(3)); },
     {{"atrileId", "3"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"PostHomeTextTypeResultRequest",
     "Post.HomeTextTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostHomeTextTypeResultRequest::Instance()->PostHomeTextTypeResult(std::move(cb), fd::Value(4),
                                                                           fd::Value(2002));
     },
     {{"postID", "4"}, {"userId", "2002"}},
     Files::None,
     "PostTextTypeResultResponse",
     kNoLoading,
     Payload::Filled},
    {"PostListRequest",
     "Post.List",
     "GET",
     [](const Uploads&, QandelCallback cb) { PostListRequest::Instance()->PostList(std::move(cb), 1, kUser, 1, 10); },
     {{"typeId", "1"}, {"userId", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "PostListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostHomeChooseTypeResultRequest",
     "Post.HomeChooseTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Uses the same announcement and reply class as PostChooseTypeResult, with the user added
         // as a second parameter.
         PostHomeChooseTypeResultRequest::Instance()->PostHomeChooseTypeResult(std::move(cb), fd::Value(3), kFriend);
     },
     {{"postID", "3"}, {"userId", "2003"}},
     Files::None,
     "PostChooseTypeResultResponse",
     kNoLoading,
     Payload::Filled},
    {"FriendAddRequest",
     "Friend.FriendAdd",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Here the user comes first and the person to add second: 2001 goes out as "userID" and
         // 2004 as "toUserID".
         FriendAddRequest::Instance()->AddRequest(std::move(cb), kParent, fd::Value(2004));
     },
     {{"toUserID", "2004"}, {"userID", "2001"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"UnreadMessageApiListRequest",
     "UnreadMessageApi.List",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The time contains a space and colons and is expected back as typed, which shows that
         // this request does not add the extra escaping of the friend search.
         UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(std::move(cb), kParent, "all",
                                                                       "2015-03-01 00:00:00");
     },
     {{"userId", "2001"}, {"type", "all"}, {"time", "2015-03-01 00:00:00"}},
     Files::None,
     "UnreadMessageApiListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostBoolTypeItemRequest",
     "Post.BoolTypeItem",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostBoolTypeItemRequest::Instance()->PostBoolTypeItem(std::move(cb), fd::Value(2));
     },
     {{"postID", "2"}},
     Files::None,
     "PostBoolTypeItemResponse",
     kNoLoading,
     Payload::Filled},
    {"UserStudentCardRegisterRequest",
     "User.StudentCardRegister",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Six texts in a row, which the compiler cannot tell apart; their order is name,
         // relation, phone number, password, student, card. The card is one that the demo data
         // leaves unbound.
         UserStudentCardRegisterRequest::Instance()->UserStudentCardRegister(
             std::move(cb), "天天妈妈", "妈妈", "13900000008", "pw8", "吴天天", "2015000103");
     },
     {{"nikeName", "天天妈妈"},
      {"relationName", "妈妈"},
      {"phoneNumber", "13900000008"},
      {"password", "pw8"},
      {"studentName", "吴天天"},
      {"cardNumber", "2015000103"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"UserRegisterUserBindStudentCardRequest",
     "User.RegisterUserBindStudentCard",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Takes the student, the card and then the relation, while UserStudentCardRegister takes
         // the relation before all of these.
         UserRegisterUserBindStudentCardRequest::Instance()->UserRegisterUserBindStudentCard(
             std::move(cb), fd::Value(2004), "周可可", "2015000302", "妈妈");
     },
     {{"userId", "2004"}, {"studentName", "周可可"}, {"cardNumber", "2015000302"}, {"relationName", "妈妈"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"GetUseByLoginNameRequest",
     "User.GetUseByLoginName",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         GetUseByLoginNameRequest::Instance()->GetUseByLoginName(std::move(cb), "13800000004");
     },
     {{"loginName", "13800000004"}},
     Files::None,
     "GetUseByLoginNameResponse",
     kNoLoading,
     Payload::Filled},
    {"UserChangePasswordRequest",
     "User.ChangePassword",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The old password comes before the new one. The old value is the one the login row uses,
         // though for another account's login name or not is of no concern to this check, which
         // looks at the parameters sent.
         UserChangePasswordRequest::Instance()->UserChangePassword(std::move(cb), kUser, "123456", "654321");
     },
     {{"userId", "1004"}, {"oldPassword", "123456"}, {"newPassword", "654321"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"PostTextTypeResultRequest",
     "Post.TextTypeResult",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         PostTextTypeResultRequest::Instance()->PostTextTypeResult(std::move(cb), fd::Value(4));
     },
     {{"postID", "4"}},
     Files::None,
     "PostTextTypeResultResponse",
     kNoLoading,
     Payload::Filled},
    {"DelGroupRequest",
     "OrganizationApi.DelGroup",
     "GET",
     [](const Uploads&, QandelCallback cb) { DelGroupRequest::Instance()->DelGroup(std::move(cb), fd::Value(14)); },
     {{"groupId", "14"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"PostSerarchRequest",
     "Post.Serarch",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Also a "code" parameter, but this one arrives as plain text: the additional escaping
         // belongs to FirendSerarch alone among the rows with that key.
         PostSerarchRequest::Instance()->PostSerarch(std::move(cb), kUser, "秋游", 1, 10);
     },
     {{"userId", "1004"}, {"code", "秋游"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "PostSerarchResponse",
     kNoLoading,
     Payload::Filled},
    {"FriendFriendListRequest",
     "Friend.FriendList",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // This request takes the user id as text, where its neighbours take an fd::Value.
         FriendFriendListRequest::Instance()->FriendList(std::move(cb), "2001", 1, 10);
     },
     {{"userID", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "FriendFriendListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostChooseTypeFeedBackRequest",
     "Post.ChooseTypeFeedBack",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // Option 4 is one of the options 3 to 5 that belong to announcement 3.
         PostChooseTypeFeedBackRequest::Instance()->PostChooseTypeFeedBack(std::move(cb), kTeacher, fd::Value(3),
                                                                           fd::Value(4));
     },
     {{"userId", "1003"}, {"postID", "3"}, {"result", "4"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"SpaceListRequest",
     "Space.List",
     "GET",
     [](const Uploads&, QandelCallback cb) { SpaceListRequest::Instance()->SpaceList(std::move(cb), kUser, 1, 10); },
     {{"userId", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "SpaceListResponse",
     kNoLoading,
     Payload::Filled},
    {"PostTextTypeFeedBackRequest",
     "Post.TextTypeFeedBack",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The same "result" key that carries an option id in the other two feedback rows carries
         // free text here, including a full-width comma.
         PostTextTypeFeedBackRequest::Instance()->PostTextTypeFeedBack(std::move(cb), kTeacher, fd::Value(4),
                                                                       fd::Value("同意，谢谢"));
     },
     {{"userId", "1003"}, {"postID", "4"}, {"result", "同意，谢谢"}},
     Files::None,
     "BaseObjResponse",
     kNoLoading},
    {"UserGroupListRequest",
     "OrganizationApi.UserGroupList",
     "GET",
     [](const Uploads&, QandelCallback cb) { UserGroupListRequest::Instance()->UserGroupList(std::move(cb), kUser); },
     {{"userID", "1004"}},
     Files::None,
     "UserGroupListResponse",
     kNoLoading,
     Payload::Filled},
    {"HomeworkAddRequest",
     "Homework.Add",
     "POST",
     [](const Uploads& up, QandelCallback cb) {
         // Pictures are passed last, after title and content, and the order of the vector decides
         // their numbers in the upload.
         HomeworkAddRequest::Instance()->HomeworkAdd(std::move(cb), kUser, kToClass12, "树叶", "带三片树叶",
                                                     up.pictures);
     },
     {{"userId", "1004"}, {"title", "树叶"}, {"content", "带三片树叶"}, {"strJson", kToClass12}},
     Files::Pictures,
     "BaseObjResponse",
     kLoading},
    {"SpaceCommentAddRequest",
     "Space.CommentAdd",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // The comment text travels under "conent"; the spelling is part of what is checked.
         SpaceCommentAddRequest::Instance()->SpaceCommentAdd(std::move(cb), kUser, fd::Value(1), "好看");
     },
     {{"userId", "1004"}, {"articleID", "1"}, {"conent", "好看"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"FeedBackSumbitRequest",
     "FeedBack.Sumbit",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         FeedBackSumbitRequest::Instance()->FeedBackSumbit(std::move(cb), kUser, "很好用");
     },
     {{"userId", "1004"}, {"content", "很好用"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"FriendInviteFreindRequest",
     "Friend.InviteFreind",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         // As with FriendAdd, the user comes first and the invited person second, so 2002 is
         // expected under "toUserID".
         FriendInviteFreindRequest::Instance()->FriendInviteFreind(std::move(cb), kUser, fd::Value(2002));
     },
     {{"toUserID", "2002"}, {"userID", "1004"}},
     Files::None,
     "BaseObjResponse",
     kLoading},
    {"SchoolAlbumListRequest",
     "SchoolAlbum.List",
     "GET",
     [](const Uploads&, QandelCallback cb) {
         SchoolAlbumListRequest::Instance()->SchoolAlbumList(std::move(cb), kUser, 1, 10);
     },
     {{"userId", "1004"}, {"pageNo", "1"}, {"pageSize", "10"}},
     Files::None,
     "SchoolAlbumListResponse",
     kNoLoading,
     Payload::Filled},
};

// The names sent with each call whatever the request. "method" is among them, so rows do not list
// it as a parameter; its value is compared separately.
const std::set<std::string> kCommonParams = {"method", "appkey", "signmethod", "timestamp", "deviceid", "sign"};

// Starts the row's request, waits for its reply, and then compares three records with the row: the
// reply object, the call as the server saw it, and the overlays the HUD collected. Conditions that
// later lines depend on use ASSERT, the rest EXPECT, so one run reports as many differences as
// possible.
void RequestCatalogue::check(const Row& row)
{
    SCOPED_TRACE(row.request);
    // Drops the calls recorded for earlier rows; otherwise the check for exactly one recorded call
    // would fail from the second row on.
    ASSERT_TRUE(server_->reset().ok());
    // The HUD keeps the overlays of earlier rows, so the current count is noted and only later
    // ones are compared. With 3 already there, the row's own indicator is at index 3.
    const std::size_t overlaysBefore = hud_->overlays().size();
    Delivery delivery = deliver([&](QandelCallback cb) { row.start(uploads_, std::move(cb)); });

    // The reply is built into the request's reply class.
    ASSERT_TRUE(delivery.result.ok()) << delivery.result.error().description();
    // A successful result can still hold an empty reference, which the next line would
    // dereference.
    ASSERT_TRUE(delivery.result.value());
    EXPECT_EQ(delivery.result.value()->className(), row.reply);
    EXPECT_TRUE(delivery.onMainThread);

    auto recorded = requests();
    // Must stop here on a mismatch, because the first element is read next. It also catches a
    // request that was sent twice.
    ASSERT_EQ(recorded.size(), 1u);
    // A reference into the local vector, so recorded has to stay alive and unchanged for the rest
    // of the method.
    const DevServerProcess::RecordedRequest& call = recorded[0];
    EXPECT_EQ(call.verb, row.verb);
    EXPECT_EQ(call.decodeError, "");
    // Comparing with an optional keeps a missing parameter apart from an empty one: a missing one
    // is nullopt and fails.
    EXPECT_EQ(call.param("method"), std::optional<std::string>(row.method));

    // Exactly the request's own parameters besides the common ones.
    std::set<std::string> names;
    // insert reports false when the name is already in the set. Without this check the set would
    // hide a parameter that was sent twice.
    for (const auto& field : call.params) {
        EXPECT_TRUE(names.insert(field.name).second) << "sent twice: " << field.name;
    }
    std::set<std::string> expected = kCommonParams;
    // Collects the row's keys and compares their values in the same pass. The names are compared
    // as whole sets afterwards.
    for (const auto& [key, value] : row.params) {
        expected.insert(key);
        EXPECT_EQ(call.param(key), std::optional<std::string>(value)) << key;
    }
    // Set equality works in both directions: it fails for a parameter that is missing and for an
    // extra one that no row mentions.
    EXPECT_EQ(names, expected);

    // The signature covers every text parameter; files are not signed.
    auto now = static_cast<std::int64_t>(std::floor(fd::Date::now().secondsSince1970));
    // The signature is checked against the server's own key and secret over the parameters as
    // received, so a value changed between signing and sending would show up here.
    auto signedOk = devserver::checkSignature(call.params, {server_->appKey(), server_->appSecret()}, now);
    EXPECT_TRUE(signedOk.ok()) << (signedOk.ok() ? "" : signedOk.error().localizedDescription());

    // Files as multipart parts; a call without files sends none.
    std::vector<std::pair<std::string, std::size_t>> files;
    // In a multipart body the text fields are parts too, so only parts that carry a filename count
    // as files.
    for (const auto& part : call.parts) {
        if (part.filename) {
            files.emplace_back(part.name, part.size);
            EXPECT_EQ(part.contentType, "application/octet-stream") << part.name;
        }
    }
    std::vector<std::pair<std::string, std::size_t>> expectedFiles;
    // Files are compared by name and size, not by content. The expected size comes from encoding
    // the same picture again, so no byte counts are written into the test.
    if (row.files == Files::Avatar)
        expectedFiles.emplace_back("image", jpegSize(small_, 1.0));
    // The small picture stays under the limit and is expected at quality 1.0, the noisy one
    // exceeds it and is expected at 0.5. The vectors are compared in order, so image_0 has to be
    // sent first.
    if (row.files == Files::Pictures)
        expectedFiles = {{"image_0", jpegSize(small_, 1.0)}, {"image_1", jpegSize(noisy_, 0.5)}};
    EXPECT_EQ(files, expectedFiles);
    // Having no file parts is not enough: a call without files must not use a multipart body at
    // all.
    if (row.files == Files::None) {
        EXPECT_EQ(call.contentType.find("multipart/"), std::string::npos) << call.contentType;
    }

    // The loading indicator the request asks for, and no other overlay.
    auto overlays = hud_->overlays();
    std::vector<std::pair<std::string, double>> shown;
    // Starts at the count taken before the call, so an additional overlay, such as an error
    // message, makes the comparison fail as well.
    for (std::size_t i = overlaysBefore; i < overlays.size(); ++i)
        shown.emplace_back(overlays[i].label, overlays[i].hideDelay);
    std::vector<std::pair<std::string, double>> expectedShown;
    if (row.loading.label)
        expectedShown.emplace_back(row.loading.label, row.loading.seconds);
    EXPECT_EQ(shown, expectedShown);

    // The server accepted the call, and the payload holds what its data has.
    const auto& reply = delivery.result.value();
    // The cast gives null when the reply class does not derive from BaseErrorResponse. Both it and
    // its Error must be present, as the following lines read the message from them.
    auto envelope = std::dynamic_pointer_cast<BaseErrorResponse>(reply);
    ASSERT_TRUE(envelope && envelope->Error);
    // The same gate the reply has to pass in use: it returns true for an answer the server
    // accepted. On failure the server's own message is printed.
    EXPECT_TRUE(QandeliOSUtil::handleMessage(delivery.result)) << envelope->Error->ErrMsg.description();
    if (row.payload == Payload::Filled) {
        // The payload is looked up by property name at run time, so the check needs no knowledge
        // of the concrete reply class. A row marked Filled must therefore name a class that has a
        // List or an Obj property; List is preferred when it exists.
        const fd::Class& cls = *reply->objectClass();
        if (const fd::Property* list = cls.findProperty("List"))
            EXPECT_GT(list->get(*reply).size(), 0u);
        else
            EXPECT_FALSE(cls.findProperty("Obj")->get(*reply).isNil());
    }
}

} // namespace

TEST_F(RequestCatalogue, EveryRequestSendsItsMethodParametersAndFiles)
{
    // Holds the table at 57 rows, so a row added or dropped by accident is noticed. Adding a
    // request on purpose means changing this total too.
    EXPECT_EQ(std::size(kCatalogue) + 3, 60u); // with the three synchronous requests below
    std::set<std::string> methods;
    for (const Row& row : kCatalogue) {
        // Two rows with the same method would mean that one was copied and not adapted, while the
        // total above still matched.
        EXPECT_TRUE(methods.insert(row.method).second) << row.method;
        check(row);
    }
}

TEST_F(RequestCatalogue, GuardedRequestsSendNothingWithoutTheirValues)
{
    // Four calls that lack a needed value: the channel id, the push user id, and a user id that is
    // once empty and once null. Everything else in them is filled in, so only the missing value
    // can hold them back.
    std::vector<std::function<void(QandelCallback)>> guarded = {
        [](QandelCallback cb) {
            UserBindUserPushInfoRequest::Instance()->UserBindUserPushInfo(std::move(cb), "bind", kUser, "p-7",
                                                                          std::nullopt);
        },
        [](QandelCallback cb) {
            UserBindUserPushInfoRequest::Instance()->UserBindUserPushInfo(std::move(cb), "unbind", kUser, std::nullopt,
                                                                          "c-9");
        },
        [](QandelCallback cb) {
            // A default-constructed fd::Value and fd::Value::null() are covered separately, so a
            // guard that recognises only one of the two is caught.
            UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(std::move(cb), fd::Value(), "all", "t");
        },
        [](QandelCallback cb) {
            UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(std::move(cb), fd::Value::null(), "all", "t");
        },
    };
    // Empties the server's record so that the count below covers this test's calls alone.
    ASSERT_TRUE(server_->reset().ok());
    // The callbacks refer to this local, which is enough here because it is read at the very end,
    // after the later call has completed.
    int callbacks = 0;
    for (const auto& start : guarded)
        start([&callbacks](const QandelResult&) { ++callbacks; });
    // A call sent afterwards is the only one the server sees, and the guarded ones never call back.
    Delivery sentinel =
        deliver([](QandelCallback cb) { GetSchoolConfRequest::Instance()->GetSchoolConf(std::move(cb), kUser); });
    EXPECT_TRUE(sentinel.result.ok());
    auto recorded = requests();
    // Nothing can be awaited for a call that is not sent, so the proof is indirect: by the time
    // the later call has been answered, a guarded one that had gone out would make this count
    // larger than 1.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].param("method"), std::optional<std::string>("ConfigApi.GetSchoolConf"));
    EXPECT_EQ(callbacks, 0);
}

// Follows "李 a" through both escapings. Its UTF-8 bytes are E6 9D 8E, then a space (20) and the
// letter, so the request makes "%E6%9D%8E%20a". The client then turns each "%" into "%25", which
// gives "%25E6%259D%258E%2520a".
TEST_F(RequestCatalogue, SearchCodeIsEscapedBeforeTheClientEscapesTheQuery)
{
    ASSERT_TRUE(server_->reset().ok());
    deliver([](QandelCallback cb) { FriendFirendSerarchRequest::Instance()->FirendSerarch(std::move(cb), "李 a"); });
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    // The server decodes once, which removes the client's layer and leaves the one the request
    // added.
    EXPECT_EQ(recorded[0].param("code"), std::optional<std::string>("%E6%9D%8E%20a"));
    // The raw request target shows both layers. Checking it as well rules out that the
    // single-escaped form was sent and simply never decoded.
    EXPECT_NE(recorded[0].target.find("code=%25E6%259D%258E%2520a"), std::string::npos) << recorded[0].target;
}

// An empty picture list takes another path than the catalogue's publishing rows: the call stays a
// POST, but its parameters are not wrapped in a multipart body.
TEST_F(RequestCatalogue, PublishingWithoutPicturesPostsTheQueryAsItsBody)
{
    ASSERT_TRUE(server_->reset().ok());
    auto sent = deliver(
        [](QandelCallback cb) { SpaceSendRequest::Instance()->SpaceSend(std::move(cb), kUser, "没有图片", {}); });
    EXPECT_TRUE(sent.result.ok());
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].verb, "POST");
    // No parts at all, not even for the text fields, which are read back through param() further
    // down.
    EXPECT_TRUE(recorded[0].parts.empty());
    EXPECT_EQ(recorded[0].contentType.find("multipart/"), std::string::npos);
    EXPECT_EQ(recorded[0].param("content"), std::optional<std::string>("没有图片"));
}

TEST_F(RequestCatalogue, PicturesAreNamedAfterTheLocalTime)
{
    // The whole second comes from the real clock, and a quarter of a second is added because 0.25
    // has an exact binary form. The fraction therefore cannot shift by rounding between here and
    // the file name.
    const double now = std::floor(fd::Date::now().secondsSince1970) + 0.25;
    // Holds the time and the zone for the rest of this scope, so it must be created before the
    // request that builds the file name.
    FixedTime clock("Asia/Shanghai", now);
    ASSERT_TRUE(server_->reset().ok());
    deliver([this](QandelCallback cb) {
        HomeworkAddRequest::Instance()->HomeworkAdd(std::move(cb), kUser, "[]", "t", "c", {small_});
    });
    auto recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    // Searched by name, since the text parameters may be parts of the same body and the picture
    // need not be the first.
    auto picture = std::find_if(recorded[0].parts.begin(), recorded[0].parts.end(),
                                [](const auto& part) { return part.name == "image_0"; });
    // find_if returns end() when there is no such part, and that must not be dereferenced below.
    ASSERT_NE(picture, recorded[0].parts.end());
    // Shows that the upload uses pictureFileName with the current time; the format of the name
    // itself is fixed in the next test.
    EXPECT_EQ(picture->filename, std::optional<std::string>(pictureFileName(fd::Date{now})));
}

TEST(RequestPictures, FileNamesAndEncodings)
{
    // The instant is 08:00 UTC, and Shanghai is eight hours ahead, hence 16:00 in the name. A name
    // built from UTC would contain 08 instead.
    FixedTime clock("Asia/Shanghai", 1425196800.123); // 2015-03-01 16:00:00.123 in Shanghai
    // The name is fourteen digits of date and time followed by four for the fraction:
    // 20150301160000 and then 1230 for .123 seconds.
    EXPECT_EQ(pictureFileName(fd::Date::now()), "201503011600001230.jpg");

    struct Case {
        std::size_t bytes;
        bool full;
    };
    // The limit itself still counts as full quality: 200000 passes and 200001 does not. Zero bytes
    // also pass.
    const Case cases[] = {{0, true}, {199999, true}, {200000, true}, {200001, false}, {5000000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(sentAtFullQuality(c.bytes), c.full) << c.bytes;

    auto small = smallPicture();
    auto noisy = noisyPicture();
    // Makes sure the noise really exceeds the limit. If it did not, the picture would be sent at
    // full quality and the comparison at 0.5 below would fail for a misleading reason.
    ASSERT_FALSE(sentAtFullQuality(jpegSize(noisy, 1.0)));
    auto smallSent = publishingJpeg(*small);
    auto noisySent = publishingJpeg(*noisy);
    ASSERT_TRUE(smallSent.ok() && noisySent.ok());
    // Compares the encoded bytes themselves, which is stricter than the size comparison used in
    // the catalogue.
    EXPECT_EQ(smallSent.value(), small->jpegData(1.0).value());
    EXPECT_EQ(noisySent.value(), noisy->jpegData(0.5).value());

    // Pictures keep their numbers; one that is missing is left out.
    QandelParams params;
    // The number is the position in the list, not a running count: with the middle picture
    // missing, the keys are image_0 and image_2, and image_1 is not used for the third.
    addPictures(params, {small, nullptr, small});
    EXPECT_EQ(params.size(), 2u);
    EXPECT_TRUE(params.count("image_0") && params.count("image_2"));
    // Added to the same parameters as the pictures; its key "image" has no number, so it does not
    // collide with theirs.
    addAvatar(params, "image", small);
    // Both steps throw if the expectation is wrong: at() when the key is absent, std::get when the
    // parameter holds something other than an attachment.
    auto avatar = std::get<fd::Ref<QandelAttachment>>(params.at("image"));
    // The avatar has a constant file name, in contrast to the time-based names of publishing
    // pictures.
    EXPECT_EQ(avatar->name, "head.jpg");
    EXPECT_EQ(avatar->data, small->jpegData(1.0).value());
}

// The synchronous requests: the reply comes back as the return value, and no
// other main-loop work runs while the call waits.
TEST_F(RequestCatalogue, SynchronousRequestsHoldOtherMainLoopWorkUntilTheyReturn)
{
    // Unlike Row, this type may hold std::function and vectors, because the table is local and
    // built when the test runs. The call takes no callback and gives the reply back directly.
    struct SyncRow {
        const char* method;
        std::function<fd::Ref<BaseObjResponse>()> call;
        std::vector<std::pair<std::string, std::string>> params;
    };
    const SyncRow rows[] = {
        {"User.EditPohoneNumber",
         [] { return UserEditPohoneNumberRequest::Instance()->UserEditPohoneNumber(kUser, "123456", "13800000044"); },
         {{"userId", "1004"}, {"password", "123456"}, {"phoneNumber", "13800000044"}}},
        {"User.ChangeNickName",
         [] { return UserChangeNickNameRequest::Instance()->UserChangeNickName(kUser, "小赵"); },
         {{"userId", "1004"}, {"nickName", "小赵"}}},
        {"User.ChangeRelationName",
         [] { return UserChangeRelationNameRequest::Instance()->UserChangeRelationName(kUser, "姑姑"); },
         {{"userId", "1004"}, {"relationName", "姑姑"}}},
    };
    for (const SyncRow& row : rows) {
        SCOPED_TRACE(row.method);
        // Done for every row so that the check for one recorded call sees this row only.
        ASSERT_TRUE(server_->reset().ok());
        bool returned = false;
        int ranWhileWaiting = 0;
        int ranAfter = 0;
        // Each run counts into one of two counters, chosen by the state of returned at the moment
        // it runs, not when it was queued.
        auto note = [&] { ++(returned ? ranAfter : ranWhileWaiting); };
        // The same work is queued in three different ways before the call starts, so it is ready
        // to run the moment anything turns the main loop in its usual manner. A wait that let just
        // one of these routes through would be noticed.
        dispatch::RunLoop::main()->perform(note);
        dispatch::performOnMain(note);
        dispatch::RunLoop::main()->performAfter(0, note);
        fd::Ref<BaseObjResponse> reply = row.call();
        // Has to be set before the main loop is pumped below, or the work held back would be
        // counted as having run during the call.
        returned = true;
        EXPECT_EQ(ranWhileWaiting, 0);
        // Waiting for exactly three runs shows that the work was only postponed and that none of
        // it was lost.
        EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return ranAfter == 3; })) << "once the call is back";
        // The message of the next check reads Error, so both references are verified first.
        ASSERT_TRUE(reply && reply->Error);
        EXPECT_TRUE(QandeliOSUtil::handleMessage(reply)) << reply->Error->ErrMsg.description();
        auto recorded = requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].verb, "GET");
        EXPECT_EQ(recorded[0].param("method"), std::optional<std::string>(row.method));
        // The same comparison of names as in check(): the common parameters plus the row's own,
        // with nothing missing and nothing extra.
        std::set<std::string> names, expected = kCommonParams;
        for (const auto& field : recorded[0].params)
            names.insert(field.name);
        for (const auto& [key, value] : row.params) {
            expected.insert(key);
            EXPECT_EQ(recorded[0].param(key), std::optional<std::string>(value)) << key;
        }
        EXPECT_EQ(names, expected);
    }
}

// A second tap on the same button while the first call waits: it is not
// handled until the first call is back, so the change is not sent twice.
TEST_F(RequestCatalogue, ASecondTapDuringASynchronousCallSendsNothing)
{
    auto change = [] { return UserChangeNickNameRequest::Instance()->UserChangeNickName(kUser, "小赵"); };
    // Stays empty until the second tap is handled, so it tells both whether the tap ran and how
    // many calls the server had seen at that time.
    std::optional<std::size_t> sentBeforeTheSecondTap;
    // Queued before the first call and standing for the second tap. It refers to locals of this
    // test, so it has to run before the test ends, which the wait further down takes care of.
    dispatch::performOnMain([&] {
        // The count is taken before sending, so it covers the first call but not the tap's own.
        sentBeforeTheSecondTap = requests().size();
        change();
    });
    // This is the first tap's call. It blocks until its reply is there, while the queued one
    // remains pending.
    ASSERT_TRUE(change());
    EXPECT_FALSE(sentBeforeTheSecondTap) << "the tap waited";
    // No reset is needed beforehand, because SetUp gives each test a server of its own.
    EXPECT_EQ(requests().size(), 1u);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return sentBeforeTheSecondTap.has_value(); }));
    // The value 1 means the first call had already reached the server when the tap was handled; 0
    // would mean that the two had overlapped.
    EXPECT_EQ(*sentBeforeTheSecondTap, 1u) << "the first call had finished";
}

TEST_F(RequestCatalogue, SynchronousRequestReturnsNothingOnFailure)
{
    // The fault makes the server drop the connection instead of answering, so the call fails in
    // transport and there is no error reply to parse.
    devserver::Fault close;
    close.action = devserver::FaultAction::CloseConnection;
    // Tied to the method name, and queued before the call that is meant to run into it.
    queueFault("User.ChangeNickName", close);
    fd::Ref<BaseObjResponse> reply = UserChangeNickNameRequest::Instance()->UserChangeNickName(kUser, "小赵");
    // A failure is reported as an empty reference, so callers have to test the return value before
    // they read Error from it.
    EXPECT_FALSE(reply);
    // The client's message shows once the main loop is back in its usual modes.
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return !hud_->overlays().empty(); }));
    auto overlays = hud_->overlays();
    // back() on an empty vector is undefined, and the wait above only records a failure without
    // ending the test.
    ASSERT_FALSE(overlays.empty());
    EXPECT_EQ(overlays.back().label, kQandelFailureDomain);
}

TEST_F(RequestCatalogue, SynchronousRequestOffTheMainThreadBlocksInPlace)
{
    std::promise<fd::Ref<BaseObjResponse>> answer;
    // Runs the request on a thread of its own and passes the reply back through the promise.
    std::thread worker(
        [&] { answer.set_value(UserChangeNickNameRequest::Instance()->UserChangeNickName(kUser, "小赵")); });
    // Taking the future after the thread has started is fine: the shared state exists since the
    // promise was built, and it keeps a value that was set earlier.
    auto future = answer.get_future();
    // The main loop is not needed for the reply: the call waits on its own thread.
    fd::Ref<BaseObjResponse> reply = future.get();
    // The thread must be joined before its object is destroyed, as the destructor of a joinable
    // std::thread ends the program.
    worker.join();
    EXPECT_TRUE(reply);
}
