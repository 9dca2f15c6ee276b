// A result record: a numeric result code, one object and a list of objects
// as JSON text, and a message that is carried along.
#pragma once

#include "core/records/BaseData.h"

#include <string>

namespace tov {

class Result : public BaseData {
public:
    const std::string& ret() const { return ret_; }
    void setRet(std::string ret) { ret_ = std::move(ret); }
    const std::string& object() const { return object_; }
    void setObject(std::string object) { object_ = std::move(object); }
    const std::string& list() const { return list_; }
    void setList(std::string list) { list_ = std::move(list); }
    const std::string& msg() const { return msg_; }
    void setMsg(std::string msg) { msg_ = std::move(msg); }

private:
    std::string ret_;
    std::string object_;
    std::string list_;
    std::string msg_;

    TOV_OBJECT(Result, BaseData, prop("ret", &Result::ret, &Result::setRet),
               prop("object", &Result::object, &Result::setObject), prop("list", &Result::list, &Result::setList),
               prop("msg", &Result::msg, &Result::setMsg))
};

} // namespace tov
