/*
 * Sends a composed campus album notice: the recipients' JSON text, the content and the chosen
 * photos go to the album request under the current user's ID, with replyCallback() receiving the
 * answer.
 */
#include "screens/school/SendCampusAlbumViewController.h"

#include "core/requests/school/SchoolAlbumAddRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/account/ContactScreens.h"

namespace tov {

TOV_DEFINE_OBJECT(SendCampusAlbumViewController);

void SendCampusAlbumViewController::send(const std::string& strJson, const std::string& content)
{
    SchoolAlbumAddRequest::Instance()->SchoolAlbumAdd(replyCallback(), contactsCurrentUserID(), strJson, "", content,
                                                      arrPic());
}

} // namespace tov
