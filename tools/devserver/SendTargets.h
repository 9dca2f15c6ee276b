// The recipients of what a user publishes, as the client sends them in
// "strJson" or "userJson": chosen users ("SUser"), organizations ("SOrgin"),
// a school-wide target ("SpecialOrginKey") and an announcement's answer
// options ("OptionItem"); and the users they reach.
#pragma once

#include "devserver/ApiCall.h"
#include "devserver/Database.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

struct OptionItem {
    std::string name;
    std::int64_t sortNumber = 0;
};

// "all" reaches everyone of the school, "allteacher" its teachers.
enum class SpecialTarget { None, All, AllTeachers };

struct SendTargets {
    std::vector<std::int64_t> userIds;
    std::vector<std::int64_t> organizationIds;
    SpecialTarget special = SpecialTarget::None;
    std::vector<OptionItem> options;

    bool choosesNobody() const { return userIds.empty() && organizationIds.empty() && special == SpecialTarget::None; }
};

// Reads the JSON text of `parameter`; a text that is not such an object is a
// BadRequest error naming the parameter.
fd::ErrorOr<SendTargets> parseSendTargets(std::string_view json, std::string_view parameter);
// The targets of the call's parameter `name`, which must be present.
fd::ErrorOr<SendTargets> requireSendTargets(const ApiCall& call, std::string_view name);

// JSON as the client writes it: only the newline and the double quote are
// escaped in its texts, so a raw control character or a lone backslash may
// stand in them. Those are read as themselves.
fd::ErrorOr<fd::Value> parseClientJson(std::string_view json);

struct Recipients {
    // Sorted, without repeats.
    std::vector<std::int64_t> userIds;
    // The targets' names joined by "," (the special target's, then the
    // organizations', then the users').
    std::string description;
    // The organizations' ids joined by ",".
    std::string organizationIds;
};

// The users the targets reach within the school; an unknown or deleted user
// or organization, or one of another school, is a BadRequest error.
fd::ErrorOr<Recipients> resolveRecipients(Database& db, const SendTargets& targets, std::int64_t schoolId);

} // namespace tov::devserver
