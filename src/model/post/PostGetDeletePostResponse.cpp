// Deleted announcements: the ids arrive as one text and are split into records.
#include "model/post/PostGetDeletePostResponse.h"

#include "foundation/Log.h"

#include <string>
#include <string_view>

namespace tov {

namespace {

using DeletedPosts = std::vector<fd::Ref<PostGetDeletePostResponseList>>;

// The id text of the first element: a number gives its decimal text. Other
// kinds carry no ids; like any wrong kind in a list, they fail the parse.
fd::ErrorOr<std::string> idText(const fd::Value& first)
{
    if (first.isText() || first.isNumber() || first.isBool())
        return first.stringValue();
    return recordError("PostGetDeletePostResponse.List: the first element is not an id text");
}

fd::ErrorOr<DeletedPosts> deletedPosts(const fd::Value* found)
{
    DeletedPosts posts;
    if (!found || found->isNull() || (found->isDictionary() && found->empty()))
        return posts;
    if (!found->isArray())
        return recordError("PostGetDeletePostResponse.List: is not a JSON array");
    if (found->empty())
        return posts;
    const fd::Value& first = found->items().front();
    fd::logDebug("list:%s", first.description().c_str());
    auto text = TOV_TRY(idText(first));
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        auto post = TOV_TRY(QandelEntityProtocol::build<PostGetDeletePostResponseList>(
            fd::Value::dictionary({{"P_PostID", fd::Value(piece)}})));
        posts.push_back(std::move(post));
        if (comma == std::string_view::npos)
            return posts;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace

fd::ErrorOr<void> PostGetDeletePostResponse::initWithJson(const fd::Value& json)
{
    if (!json.isDictionary())
        return BaseListResponse::initWithJson(json);
    auto posts = TOV_TRY(deletedPosts(json.find("List")));
    List = std::move(posts);
    return BaseListResponse::initWithJson(json);
}

} // namespace tov
