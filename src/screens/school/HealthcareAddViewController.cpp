/*
 * Sends a composed healthcare notice through its own request, passing the recipients' JSON and the
 * text but no pictures, and routes the reply back through the inherited replyCallback.
 */
#include "screens/school/HealthcareAddViewController.h"

#include "core/requests/school/HealthCareInfoAddRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/account/ContactScreens.h"

namespace tov {

TOV_DEFINE_OBJECT(HealthcareAddViewController);

void HealthcareAddViewController::send(const std::string& strJson, const std::string& content)
{
    HealthCareInfoAddRequest::Instance()->HealthCareInfoAdd(replyCallback(), contactsCurrentUserID(), strJson, "",
                                                            content);
}

} // namespace tov
