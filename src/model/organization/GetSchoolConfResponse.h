// The reply of "ConfigApi.GetSchoolConf" and the school configuration that
// the screens share: one school's feature switches.
#pragma once

#include "model/BaseObjResponse.h"

#include <cstdint>
#include <span>

namespace tov {

// C_ShowMyClass: the contacts tab shows its classes row. C_ShowSpace: the tab
// bar has the space tab. C_CanPunlish: the space screens offer posting and
// commenting. C_CanParentChat: family accounts may open a chat from a profile.
class GetSchoolConfResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(GetSchoolConfResponseObj, QandelEntityProtocol,
               (JsonNumber, ConfigId),
               (JsonNumber, C_SchoolId),
               (bool, C_ShowMyClass),
               (bool, C_ShowSpace),
               (bool, C_CanPunlish),
               (bool, C_CanParentChat),
               (JsonText, CreateOn))
};

// The shared configuration lives in memory for the process; its switches are
// those of its Obj (every switch reads NO while Obj is empty). Writers set Obj
// from an accepted reply or change single switches, and signing out empties
// it; all on the main thread.
class GetSchoolConfResponse : public BaseObjResponse {
public:
    TOV_RECORD(GetSchoolConfResponse, BaseObjResponse,
               (fd::Ref<GetSchoolConfResponseObj>, Obj))

    // The user-defaults key of the saved form.
    static constexpr const char* kUserDefaultsKey = "GetSchoolConf";

    // The shared configuration, made on first use (one object however many
    // threads ask at once): the saved form under kUserDefaultsKey when the
    // standard user defaults hold a readable one, else an empty configuration.
    static fd::Ref<GetSchoolConfResponse> GetInstance();
    // The same shared object; made empty on first use, never from the saved form.
    static fd::Ref<GetSchoolConfResponse> Instance();
    // Writes the saved form of the shared configuration (when there is one).
    static void SaveInstance();
    // Removes the saved form at once; the configuration in memory stays.
    static void CleanInstance();
    // Signing out: the saved form goes, and the switches held in memory with
    // it (every one reads NO until the next user's own answer).
    static void forgetInstance();
    // The configuration of a saved form: a keyed archive whose root dictionary
    // maps field names to saved values; its "Obj" is taken as it is.
    static fd::ErrorOr<fd::Ref<GetSchoolConfResponse>> fromSavedForm(std::span<const std::uint8_t> bytes);
    // Drops the shared configuration so that the next GetInstance starts
    // afresh; for tests, whose user defaults change between cases.
    static void resetInstanceForTesting();
};

} // namespace tov
