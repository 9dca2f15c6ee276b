// A program that includes one record header still finds every reply class
// by name, as the API client does.
#include "model/BaseObjResponse.h"

#include <gtest/gtest.h>

namespace fd = tov::fd;

TEST(Registration, EveryReplyClassIsFoundByName)
{
    // Building one record links the record rule, and with it the registrations.
    ASSERT_TRUE(tov::QandelEntityProtocol::build<tov::BaseObjResponse>(fd::Value()).ok());
    const char* names[] = {
        "UserLoginResponse",
        "SpaceCommentListResponse",
        "SpaceCommentListResponseUser",
        "PostGetDeletePostResponse",
        "GetSchoolConfResponse",
        "GroupUserListResponseRoles",
        "ChatAttachmentsResponseObj",
        "SchoolAlbumListResponseAttachmentlist",
        "FriendFriendListResponseList",
    };
    for (const char* name : names) {
        const fd::Class* cls = fd::Class::named(name);
        ASSERT_NE(cls, nullptr) << name;
        auto record = tov::QandelEntityProtocol::build(*cls, fd::Value::dictionary({}));
        ASSERT_TRUE(record.ok()) << name;
        EXPECT_EQ(record.value()->className(), name);
    }
}
