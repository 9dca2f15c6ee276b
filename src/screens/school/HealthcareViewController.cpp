/*
 * Loads the healthcare notices page by page and supplies the cell type for their rows. The
 * request's callback passes the reply to the inherited handleListReply.
 */
#include "screens/school/HealthcareViewController.h"

#include "core/requests/school/HealthCareInfoListRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "model/school/HealthCareInfoListResponse.h"
#include "screens/account/ContactScreens.h"
#include "screens/school/HomeworkListCell.h"

namespace tov {

TOV_DEFINE_OBJECT(HealthcareViewController);

void HealthcareViewController::GetDataSource()
{
    // The page is captured when asked, so the reply is matched to that request even if the list's
    // paging state has moved on.
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<HealthcareViewController> weak = fd::weakAs<HealthcareViewController>(this);
    HealthCareInfoListRequest::Instance()->HealthCareInfoList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<HealthCareInfoListResponse>(asked, result);
        },
        contactsCurrentUserID(), asked.page, asked.size);
}

fd::Ref<SchoolNoticeListCell> HealthcareViewController::makeCell() const
{
    return fd::make<HealthcareListCell>();
}

} // namespace tov
