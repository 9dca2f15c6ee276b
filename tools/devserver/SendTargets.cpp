// Reading send targets and resolving them to users.
#include "devserver/SendTargets.h"

#include "devserver/ApiError.h"
#include "devserver/FormDecoding.h"
#include "devserver/Organizations.h"
#include "devserver/UserRecords.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Text.h"

#include <algorithm>
#include <optional>
#include <set>

namespace tov::devserver {

namespace {

// Applies to each id array on its own, so one request may name 500 users and 500 organizations.
constexpr std::size_t kMaxTargets = 500;
constexpr std::size_t kMaxOptions = 20;
// In UTF-16 units, measured on the name before trimming.
constexpr std::uint32_t kMaxOptionLength = 100;

bool isJsonEscape(char c)
{
    return std::string_view("\"\\/bfnrtu").find(c) != std::string_view::npos;
}

// Escapes what a strict reader refuses inside texts.
std::string repairClientJson(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    bool inText = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (!inText) {
            // A quote outside a text opens one. Everything else out here is copied as it is, so
            // structural errors still reach the parser.
            inText = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            inText = false;
            out += c;
        } else if (c == '\\' && i + 1 < json.size() && isJsonEscape(json[i + 1])) {
            out += c;
            out += json[++i];
        } else if (c == '\\') {
            // A backslash that starts no valid escape is doubled and so stands for itself: C:\docs
            // becomes C:\\docs. A backslash at the very end of the input comes here too.
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A JSON integer, or a text of decimal digits.
std::optional<std::int64_t> idFrom(const fd::Value& value)
{
    // Both forms accept only positive ids: 0, -3 and "0" all give nullopt.
    if (value.isInt())
        return value.asInt() > 0 ? std::optional<std::int64_t>(value.asInt()) : std::nullopt;
    if (value.isText())
        return parseDecimal(value.text(), 1, INT64_MAX);
    return std::nullopt;
}

// The ids under `idKey` of the objects in the array `entries`; absent or null counts as none.
std::optional<std::vector<std::int64_t>> idsOf(const fd::Value& entries, std::string_view idKey)
{
    // An empty list means that no ids were given, while nullopt means the input is malformed;
    // callers must keep the two apart.
    std::vector<std::int64_t> ids;
    if (entries.isNilOrNull())
        return ids;
    if (!entries.isArray() || entries.size() > kMaxTargets)
        return std::nullopt;
    for (const fd::Value& entry : entries) {
        // One entry that is not an object, or has no usable id, refuses the whole array, so a
        // notice is not sent to only some of its targets.
        std::optional<std::int64_t> id = entry.isDictionary() ? idFrom(entry[idKey]) : std::nullopt;
        if (!id)
            return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

// Follows the same contract as idsOf: absent or null gives an empty list, and a single bad entry
// gives nullopt for all of them.
std::optional<std::vector<OptionItem>> optionsOf(const fd::Value& entries)
{
    std::vector<OptionItem> options;
    if (entries.isNilOrNull())
        return options;
    if (!entries.isArray() || entries.size() > kMaxOptions)
        return std::nullopt;
    for (const fd::Value& entry : entries) {
        if (!entry.isDictionary())
            return std::nullopt;
        const fd::Value& name = entry["ItemName"];
        const fd::Value& sort = entry["SortNumber"];
        // Trimming only decides whether the name is blank; the name is stored with its surrounding
        // spaces.
        std::string_view trimmed =
            name.isText() ? fd::text::trim(name.text(), fd::text::CharacterSet::WhitespaceAndNewlines) : "";
        if (trimmed.empty() || fd::text::utf16Length(name.text()) > kMaxOptionLength)
            return std::nullopt;
        // A number may come as a JSON integer or as decimal text. parseDecimal limits the text
        // form to 0 to 1000, and the test below holds integers to the same range.
        std::optional<std::int64_t> sortNumber =
            sort.isInt() ? std::optional<std::int64_t>(sort.asInt())
                         : (sort.isText() ? parseDecimal(sort.text(), 0, 1000) : std::nullopt);
        if (!sortNumber || *sortNumber < 0 || *sortNumber > 1000)
            return std::nullopt;
        options.push_back({std::string(name.text()), *sortNumber});
    }
    return options;
}

// {"3","8"} becomes "3,8"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const std::string& piece : pieces) {
        if (!out.empty())
            out += ',';
        out += piece;
    }
    return out;
}

fd::Error unknownTarget(std::string_view what)
{
    return apiError(ApiErrorCode::BadRequest, "发送对象不存在：" + std::string(what));
}

} // namespace

// Well-formed JSON passes through the repair unchanged, because it has no raw control characters
// or unknown escapes inside its texts.
fd::ErrorOr<fd::Value> parseClientJson(std::string_view json)
{
    return fd::JsonSerialization::parse(repairClientJson(json));
}

fd::ErrorOr<SendTargets> parseSendTargets(std::string_view json, std::string_view parameter)
{
    // Built up front because each malformed shape below returns this same error, which names the
    // parameter and not the faulty field.
    fd::Error bad = apiError(ApiErrorCode::BadRequest, "参数格式错误：" + std::string(parameter));
    fd::ErrorOr<fd::Value> parsed = parseClientJson(json);
    if (!parsed || !parsed->isDictionary())
        return bad;
    const fd::Value& root = *parsed;
    std::optional<std::vector<std::int64_t>> users = idsOf(root["SUser"], "UserID");
    std::optional<std::vector<std::int64_t>> organizations = idsOf(root["SOrgin"], "OrganizationID");
    std::optional<std::vector<OptionItem>> options = optionsOf(root["OptionItem"]);
    // All three must be checked before the moves below, which dereference them.
    if (!users || !organizations || !options)
        return bad;
    SendTargets targets{std::move(*users), std::move(*organizations), SpecialTarget::None, std::move(*options)};
    // Absent, null and empty text leave the special target at None. The words are matched exactly,
    // so "All", an unknown word or a number is refused and not taken as None, which would silently
    // drop the intended audience.
    const fd::Value& special = root["SpecialOrginKey"];
    if (special.isText() && special.text() == "all")
        targets.special = SpecialTarget::All;
    else if (special.isText() && special.text() == "allteacher")
        targets.special = SpecialTarget::AllTeachers;
    else if (!special.isNilOrNull() && !(special.isText() && special.text().empty()))
        return bad;
    return targets;
}

// A missing or empty parameter gets its own message here, so the format error of parseSendTargets
// is kept for text that was really sent.
fd::ErrorOr<SendTargets> requireSendTargets(const ApiCall& call, std::string_view name)
{
    const std::string* json = call.param(name);
    if (!json || json->empty())
        return apiError(ApiErrorCode::BadRequest, "缺少参数：" + std::string(name));
    return parseSendTargets(*json, name);
}

// User ids go through a set, so overlapping targets merge and the result is ascending. The names
// are not merged: organization 3 with members 7 and 9, plus user 9, gives the ids 7 and 9, the
// organization's name followed by that user's name, and "3" as the organization ids. Targets that
// name nobody give empty recipients, not an error.
fd::ErrorOr<Recipients> resolveRecipients(Database& db, const SendTargets& targets, std::int64_t schoolId)
{
    std::set<std::int64_t> users;
    std::vector<std::string> names;
    std::vector<std::string> organizationIds;
    if (targets.special != SpecialTarget::None) {
        bool teachersOnly = targets.special == SpecialTarget::AllTeachers;
        // The first flag switches the type filter: 0 makes the bracket true for each user of the
        // school, 1 leaves only those whose type is kUserTeacher. Deleted users are left out
        // either way.
        Query s = TOV_TRY(db.query(
            "SELECT id FROM users WHERE eid = ? AND is_delete = 0 AND (? = 0 OR type = ?)", schoolId,
            teachersOnly ? 1 : 0, int{kUserTeacher}));
        if (fd::ErrorOr<void> read = s.forEachRow([&](const Query& r) { users.insert(r.integer(0)); }); !read)
            return read.error();
        names.push_back(teachersOnly ? "全体老师" : "全校师生");
    }
    for (std::int64_t id : targets.organizationIds) {
        // An organization of another school is refused with the same message as one that does not
        // exist, so a sender cannot reach beyond schoolId.
        std::optional<OrganizationRow> organization = TOV_TRY(findOrganization(db, id));
        if (!organization || (organization)->schoolId != schoolId)
            return unknownTarget(std::to_string(id));
        std::vector<std::int64_t> members = TOV_TRY(organizationMemberIds(db, *organization));
        users.insert(members.begin(), members.end());
        names.push_back((organization)->name);
        organizationIds.push_back(std::to_string(id));
    }
    for (std::int64_t id : targets.userIds) {
        // The school and deletion tests sit in the query, so a foreign, deleted or unknown user
        // yields no row and fails the whole call.
        std::optional<Query> row = TOV_TRY(
            db.row("SELECT c_name FROM users WHERE id = ? AND eid = ? AND is_delete = 0", id, schoolId));
        if (!row)
            return unknownTarget(std::to_string(id));
        users.insert(id);
        names.push_back((row)->text(0));
    }
    return Recipients{std::vector<std::int64_t>(users.begin(), users.end()), joined(names), joined(organizationIds)};
}

} // namespace tov::devserver
