#include "screens/school/HealthcareAddViewController.h"

#include "core/requests/school/HealthCareInfoAddRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/SendReplies.h"
#include "screens/account/ContactScreens.h"

namespace tov {

TOV_DEFINE_OBJECT(HealthcareAddViewController);

bool HealthcareAddViewController::fitsInRequest(const std::string& strJson, const std::string& content) const
{
    // Sent as a GET request: everything goes in its address.
    return fitsInGetRequest({{"title", ""}, {"content", content}, {"strJson", strJson}});
}

void HealthcareAddViewController::send(const std::string& strJson, const std::string& content)
{
    HealthCareInfoAddRequest::Instance()->HealthCareInfoAdd(replyCallback(), contactsCurrentUserID(), strJson, "",
                                                            content);
}

} // namespace tov
