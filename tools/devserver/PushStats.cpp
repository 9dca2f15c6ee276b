// Reading the push statistics upload back: Base64, the gzip magic restored,
// gunzip, JSON.
#include "devserver/PushStats.h"

#include "devserver/ApiError.h"
#include "devserver/FormDecoding.h"
#include "devserver/Gunzip.h"
#include "foundation/Base64.h"
#include "foundation/JsonSerialization.h"

namespace tov::devserver {

namespace {

// What the client writes over the gzip magic 1F 8B.
constexpr std::uint8_t kSwappedMagic[] = {0x75, 0x7B};
// Same length and positions as kSwappedMagic, because statsGzipBytes replaces one pair with the
// other byte for byte.
constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};

fd::Error badStats(std::string_view why)
{
    return apiError(ApiErrorCode::BadBody, "stats: " + std::string(why));
}

Reply statsReply(int status, const fd::Value& answer)
{
    return Reply{status, kJsonContentType, jsonText(answer)};
}

} // namespace

fd::ErrorOr<std::vector<std::uint8_t>> statsGzipBytes(std::string_view stats)
{
    std::optional<std::vector<std::uint8_t>> bytes = fd::base64::decode(stats);
    if (!bytes)
        return badStats("not Base64");
    // The size test comes first because the two index reads need at least two bytes; an empty
    // value decodes to none and is refused here.
    if (bytes->size() < 2 || (*bytes)[0] != kSwappedMagic[0] || (*bytes)[1] != kSwappedMagic[1])
        return badStats("does not start with 75 7B");
    (*bytes)[0] = kGzipMagic[0];
    (*bytes)[1] = kGzipMagic[1];
    // The move hands over the decoded buffer; returning *bytes as it is would copy it, since it
    // names an object inside the optional.
    return std::move(*bytes);
}

fd::ErrorOr<fd::Value> decodeStats(std::string_view stats)
{
    std::vector<std::uint8_t> gzip = TOV_TRY(statsGzipBytes(stats));
    // The size cap is passed into decompression, so a small upload that unpacks to a huge document
    // is refused before the JSON parser sees it.
    fd::ErrorOr<std::string> json = gunzipUpload(gzip, kMaxStatsDocumentBytes, "document", "stats: ");
    if (!json)
        return json.error();
    // A parse failure and valid JSON of another kind, such as an array, get the same message.
    fd::ErrorOr<fd::Value> document = fd::JsonSerialization::parse(*json);
    if (!document || !document->isDictionary())
        return badStats("not a JSON object");
    return std::move(*document);
}

// Success means that "stats" decoded all the way to a JSON object. Each failure, from an
// unreadable form to a bad document, goes through `failed`, so the code stays the same and the
// message tells the cases apart.
Reply pushLogReply(std::string_view body)
{
    auto failed = [](const fd::Error& error) {
        return statsReply(400, fd::Value::dictionary({{"error_code", kBadStatsCode},
                                                      {"error_msg", error.localizedDescription()}}));
    };
    // A '+' in the body reads as a space, so a Base64 '+' has to arrive as %2B.
    fd::ErrorOr<std::vector<FormField>> form = parseUrlEncoded(body, PlusSign::Space);
    if (!form)
        return failed(form.error());
    const std::string* stats = findField(*form, "stats");
    if (!stats)
        return failed(badStats("missing"));
    fd::ErrorOr<fd::Value> document = decodeStats(*stats);
    if (!document)
        return failed(document.error());
    return statsReply(200, fd::Value::dictionary({{"error_code", std::int64_t{0}}}));
}

} // namespace tov::devserver
