// A reply record for the "about" setting; no request names it.
#pragma once

#include "model/BaseObjResponse.h"

namespace tov {

class SettingAboutResponseObj : public QandelEntityProtocol {
public:
    JsonNumber S_LauangeID;
    JsonText CreateOn;
    JsonNumber SettingID;
    JsonText S_Key;
    JsonText S_Content;

    using O = SettingAboutResponseObj;
    TOV_OBJECT(SettingAboutResponseObj, QandelEntityProtocol, prop("S_LauangeID", &O::S_LauangeID),
               prop("CreateOn", &O::CreateOn), prop("SettingID", &O::SettingID), prop("S_Key", &O::S_Key),
               prop("S_Content", &O::S_Content))
};

class SettingAboutResponse : public BaseObjResponse {
public:
    fd::Ref<SettingAboutResponseObj> Obj;

    TOV_OBJECT(SettingAboutResponse, BaseObjResponse, prop("Obj", &SettingAboutResponse::Obj))
};

} // namespace tov
