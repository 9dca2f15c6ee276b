// The "Space.CommentAdd" call.
#include "core/SpaceCommentAddRequest.h"

#include "model/BaseObjResponse.h"

namespace tov {

// Posts a user's comment on an article, with the text carried as a GET parameter like the two ids.
void SpaceCommentAddRequest::SpaceCommentAdd(QandelCallback callback, const fd::Value& userId,
                                             const fd::Value& articleID, std::string_view conent)
{
    QandelParams params{
        {"userId", userId.description()},
        {"articleID", articleID.description()},
        {"conent", std::string(conent)},
    };
    // Passing a string fills the optional loading text, which send otherwise leaves as nullopt.
    send(HTTPVerb::GET, "Space.CommentAdd", params, std::move(callback), BaseObjResponse::staticClass(), std::string(),
         0);
}

} // namespace tov
