// A reply record for the "about" setting; no request names it.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

class SettingAboutResponseObj : public QandelEntityProtocol {
public:
    TOV_RECORD(SettingAboutResponseObj, QandelEntityProtocol,
               (JsonNumber, S_LauangeID),
               (JsonText, CreateOn),
               (JsonNumber, SettingID),
               (JsonText, S_Key),
               (JsonText, S_Content))
};

class SettingAboutResponse : public BaseObjResponse {
public:
    TOV_RECORD(SettingAboutResponse, BaseObjResponse,
               (fd::Ref<SettingAboutResponseObj>, Obj))
};

} // namespace tov
