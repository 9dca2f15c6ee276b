// The "SchoolAlbum.Add" call.
#include "core/SchoolAlbumAddRequest.h"

#include "core/RequestPictures.h"
#include "model/BaseObjResponse.h"

namespace tov {

// Adds a school album entry by POST, sending the user, title, content and strJson as text fields
// together with the attached pictures.
void SchoolAlbumAddRequest::SchoolAlbumAdd(QandelCallback callback, const fd::Value& userId, std::string_view strJson,
                                           std::string_view title, std::string_view content,
                                           const std::vector<fd::Ref<gfx::Image>>& attachment)
{
    QandelParams params{
        {"userId", userId.description()},
        {"title", std::string(title)},
        {"content", std::string(content)},
        {"strJson", std::string(strJson)},
    };
    // The pictures must join params before send, which is handed the parameters as they stand at
    // that moment.
    addPictures(params, attachment);
    send(HTTPVerb::POST, "SchoolAlbum.Add", params, std::move(callback), BaseObjResponse::staticClass(), std::string(),
         0);
}

} // namespace tov
