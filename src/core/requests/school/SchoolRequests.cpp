// The request operations of homework, health-care notices and the campus album.
#include "core/requests/school/HealthCareInfoAddRequest.h"
#include "core/requests/school/HealthCareInfoListRequest.h"
#include "core/requests/school/HomeworkAddRequest.h"
#include "core/requests/school/HomeworkListRequest.h"
#include "core/requests/school/SchoolAlbumAddRequest.h"
#include "core/requests/school/SchoolAlbumListRequest.h"

#include "core/api/RequestPictures.h"
#include "model/BaseObjResponse.h"
#include "model/school/HealthCareInfoListResponse.h"
#include "model/school/HomeworkListResponse.h"
#include "model/school/SchoolAlbumListResponse.h"

namespace tov {

// Publishes and lists homework, health-care notices and campus-album posts, one server operation
// per method. Arguments go into a local QandelParamBuilder, and send takes the built parameters
// with the callback and the expected response class. The lists and the health-care notice use GET;
// homework and album posts carry pictures and use POST. Publishing calls show a loading indicator
// and answer with a BaseObjResponse, while each list has a response class of its own.
void HealthCareInfoAddRequest::HealthCareInfoAdd(QandelCallback callback, const fd::Value& userId,
                                                 std::string_view strJson, std::string_view title,
                                                 std::string_view content)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("title", title).text("content", content).text("strJson", strJson);
    send(HTTPVerb::GET, "HealthCareInfo.Add", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::showing("提交中...", 60));
}

void HealthCareInfoListRequest::HealthCareInfoList(QandelCallback callback, const fd::Value& userId, int pageNo,
                                                   int pageSize)
{
    QandelParamBuilder params;
    // Page number and size are forwarded as given, with no range check, so a zero or negative
    // value would reach the server too.
    params.value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "HealthCareInfo.List", params.build(), std::move(callback),
         HealthCareInfoListResponse::staticClass());
}

void HomeworkAddRequest::HomeworkAdd(QandelCallback callback, const fd::Value& userId, std::string_view strJson,
                                     std::string_view title, std::string_view content,
                                     const std::vector<fd::Ref<gfx::Image>>& attachment)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("title", title).text("content", content).text("strJson", strJson);
    // Pictures are written straight into the builder's own parameters, so this has to come before
    // build; pictures added later would miss the request. Three pictures become the parts
    // "image_0", "image_1" and "image_2".
    addPictures(params.params(), attachment);
    // The verb is POST whether or not there are pictures, so an empty attachment list does not
    // switch the request to GET.
    send(HTTPVerb::POST, "Homework.Add", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void HomeworkListRequest::HomeworkList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    params.value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    send(HTTPVerb::GET, "Homework.List", params.build(), std::move(callback), HomeworkListResponse::staticClass());
}

void SchoolAlbumAddRequest::SchoolAlbumAdd(QandelCallback callback, const fd::Value& userId, std::string_view strJson,
                                           std::string_view title, std::string_view content,
                                           const std::vector<fd::Ref<gfx::Image>>& attachment)
{
    QandelParamBuilder params;
    params.value("userId", userId).text("title", title).text("content", content).text("strJson", strJson);
    // Same steps as HomeworkAdd, and the same rule: the pictures go in after the text fields and
    // before build. Only the operation name separates the two requests, so a change to the shared
    // fields usually belongs in both.
    addPictures(params.params(), attachment);
    send(HTTPVerb::POST, "SchoolAlbum.Add", params.build(), std::move(callback), BaseObjResponse::staticClass(),
         LoadingIndicator::standard());
}

void SchoolAlbumListRequest::SchoolAlbumList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParamBuilder params;
    params.value("userId", userId).integer("pageNo", pageNo).integer("pageSize", pageSize);
    // Takes the same three parameters as the other lists, but the reply is read as
    // SchoolAlbumListResponse, so callbacks are not interchangeable between them.
    send(HTTPVerb::GET, "SchoolAlbum.List", params.build(), std::move(callback),
         SchoolAlbumListResponse::staticClass());
}

} // namespace tov
