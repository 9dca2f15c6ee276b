// The request operations of sign-in, registration, the profile and the push binding.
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

#include "core/api/RequestPictures.h"
#include "model/BaseObjResponse.h"
#include "model/user/GetUseByLoginNameResponse.h"
#include "model/user/GetUserSubscribeResponse.h"
#include "model/user/UserCommonRegisterResponse.h"
#include "model/user/UserGetResponse.h"
#include "model/user/UserLoginResponse.h"

namespace tov {

// Turns each user operation into a single request. A method gathers its arguments as named
// parameters in a QandelParamBuilder, then passes the built set with an HTTP verb and an operation
// name to the inherited sender. The callback methods use send, which also takes the response class
// their callback expects; the others use sendAndWaitForObj and return the reply itself. The
// parameter keys and operation names are literals that do not always match the C++ names, so
// renaming an argument must leave its key alone. No state is kept here between calls.
void FeedBackSumbitRequest::FeedBackSumbit(QandelCallback callback, const fd::Value& userId, std::string_view content)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("content", content);
    send(HTTPVerb::GET, "FeedBack.Sumbit", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

// Looks the user up by login name alone, so it needs no user id. Like the other calls that pass no
// LoadingIndicator, it leaves the indicator to send's default.
void GetUseByLoginNameRequest::GetUseByLoginName(QandelCallback callback, std::string_view loginName)
{
    QandelParamBuilder params;
    params.text("loginName", loginName);
    send(HTTPVerb::GET, "User.GetUseByLoginName", params.build(), std::move(callback),
         GetUseByLoginNameResponse::staticClass());
}

// Sends only the user id; the callback has to read the reply as a GetUserSubscribeResponse, not as
// the plain BaseObjResponse many of the other operations use.
void GetUserSubscribeRequest::GetUserSubscribe(QandelCallback callback, const fd::Value& userId)
{
    QandelParamBuilder params;
    params.value("userId", userId);
    send(HTTPVerb::GET, "User.GetUserSubscribe", params.build(), std::move(callback),
         GetUserSubscribeResponse::staticClass());
}

// The one operation here sent as POST, since it carries an image. Its reply is read as a
// UserLoginResponse, the same class Login uses, so a callback can handle both replies alike.
void UploadAvatarRequest::UploadAvatar(QandelCallback callback, const fd::Value& userId,
                                       const fd::Ref<gfx::Image>& avatar)
{
    QandelParamBuilder params;
    params.value("userId", userId);
    // The picture is added to the builder's own parameter set through params(), so this has to
    // come before build(), or the request would go out without it.
    addAvatar(params.params(), "image", avatar);
    send(HTTPVerb::POST, "User.UploadAvatar", params.build(), std::move(callback), UserLoginResponse::staticClass(),
         LoadingIndicator::standard());
}

// Sends a push binding, with operateType passed through unchecked as the kind of change. Note that
// the operation name ends in 2 while the method name does not.
void UserBindUserPushInfoRequest::UserBindUserPushInfo(QandelCallback callback, std::string_view operateType,
                                                       const fd::Value& userid,
                                                       std::optional<std::string_view> pushUserid,
                                                       std::optional<std::string_view> channelID)
{
    // Both push ids are needed. If either is missing the method returns before anything is built:
    // no request goes out and the callback is not called, so a caller must not wait for it. An id
    // that is present but empty still passes this test.
    if (!pushUserid || !channelID)
        return;
    QandelParamBuilder params;
    // This operation spells its key "userid", unlike the "userId" of its neighbours. The optionals
    // can be dereferenced here only because of the check above.
    params.text("operateType", operateType)
        .value("userid", userid)
        .text("pushUserid", *pushUserid)
        .text("channelID", *channelID)
        .text("deviceType", "4");
    send(HTTPVerb::GET, "User.BindUserPushInfo2", params.build(), std::move(callback), BaseObjResponse::staticClass());
}

// Blocks its caller until the reply is in. Because the main run loop keeps turning meanwhile,
// other events can be handled before this returns, so the caller should recheck any state it read
// beforehand.
fd::Ref<BaseObjResponse> UserChangeNickNameRequest::UserChangeNickName(const fd::Value& userId,
                                                                       std::string_view nickName)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("nickName", nickName);
    return sendAndWaitForObj(HTTPVerb::GET, "User.ChangeNickName", params.build());
}

// Sends the old password beside the new one and leaves the comparison to the receiver; nothing is
// checked here, not even that the two differ.
void UserChangePasswordRequest::UserChangePassword(QandelCallback callback, const fd::Value& userId,
                                                   std::string_view oldPassword, std::string_view newPassword)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("oldPassword", oldPassword).text("newPassword", newPassword);
    send(HTTPVerb::GET, "User.ChangePassword", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

// Waits in the same way as UserChangeNickName. An empty result means failure, so test it before
// reading the reply.
fd::Ref<BaseObjResponse> UserChangeRelationNameRequest::UserChangeRelationName(const fd::Value& userId,
                                                                               std::string_view relationName)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("relationName", relationName);
    return sendAndWaitForObj(HTTPVerb::GET, "User.ChangeRelationName", params.build());
}

// Needs no user id, as the user does not exist yet. The key is "nikeName" here and in
// UserStudentCardRegister, but "nickName" in UserChangeNickName.
void UserCommonRegisterRequest::UserCommonRegister(QandelCallback callback, std::string_view phoneNumber,
                                                   std::string_view password, std::string_view nikeName)
{
    QandelParamBuilder params;
    params.text("phoneNumber", phoneNumber).text("password", password).text("nikeName", nikeName);
    send(HTTPVerb::GET, "User.CommonRegister", params.build(), std::move(callback),
         UserCommonRegisterResponse::staticClass(), LoadingIndicator::standard());
}

// The password goes along with the new number, which sets this apart from the other two waiting
// operations: they send only the user id and the new text.
fd::Ref<BaseObjResponse> UserEditPohoneNumberRequest::UserEditPohoneNumber(const fd::Value& userId,
                                                                           std::string_view password,
                                                                           std::string_view phoneNumber)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("password", password).text("phoneNumber", phoneNumber);
    return sendAndWaitForObj(HTTPVerb::GET, "User.EditPohoneNumber", params.build());
}

// The key is "userID" here, a third spelling beside "userId" and "userid"; keep it when copying
// code between these methods.
void UserGetRequest::UserGet(QandelCallback callback, const fd::Value& userID)
{
    QandelParamBuilder params;
    params.value("userID", userID);
    send(HTTPVerb::GET, "User.Get", params.build(), std::move(callback), UserGetResponse::staticClass());
}

// The arguments are sent under other names: userName as "loginName" and userPassword as "pwd". The
// indicator comes from the caller, so a sign-in can be shown differently from the standard one.
void UserLoginRequest::Login(QandelCallback callback, std::string_view userName, std::string_view userPassword,
                             const LoadingIndicator& loading)
{
    QandelParamBuilder params;
    params.text("loginName", userName).text("pwd", userPassword);
    send(HTTPVerb::GET, "User.Login", params.build(), std::move(callback), UserLoginResponse::staticClass(), loading);
}

// For a user who already has an id; UserStudentCardRegister sends the same three card fields
// together with the data of a new account instead.
void UserRegisterUserBindStudentCardRequest::UserRegisterUserBindStudentCard(QandelCallback callback,
                                                                             const fd::Value& userId,
                                                                             std::string_view studentName,
                                                                             std::string_view cardNumber,
                                                                             std::string_view relationName)
{
    QandelParamBuilder params;
    params.value("userId", userId)
        .text("studentName", studentName)
        .text("cardNumber", cardNumber)
        .text("relationName", relationName);
    send(HTTPVerb::GET, "User.RegisterUserBindStudentCard", params.build(), std::move(callback),
         BaseObjResponse::staticClass());
}

// Registers and names the card in one request, so no user id is sent. All six arguments are string
// views, and the compiler will not notice two that are swapped; check their order at each call.
void UserStudentCardRegisterRequest::UserStudentCardRegister(QandelCallback callback, std::string_view nikeName,
                                                             std::string_view relationName,
                                                             std::string_view phoneNumber, std::string_view password,
                                                             std::string_view studentName, std::string_view cardNumber)
{
    QandelParamBuilder params;
    params.text("nikeName", nikeName)
        .text("relationName", relationName)
        .text("phoneNumber", phoneNumber)
        .text("password", password)
        .text("studentName", studentName)
        .text("cardNumber", cardNumber);
    send(HTTPVerb::GET, "User.StudentCardRegister", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

} // namespace tov
