// The "Error" block of every reply: the server's verdict on the call.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// ErrCode: 0 success, 1 interface error, -1 login expired, others failure.
// SubCode refines a success: 0 silent, 1 with a message, 2 failure, 3 failure
// with a message. The fields keep what the server sent, a JSON null included.
class Error : public QandelEntityProtocol {
public:
    TOV_RECORD(Error, QandelEntityProtocol,
               (JsonNumber, ErrCode),
               (JsonNumber, SubCode),
               (JsonText, RequestArgs),
               (JsonText, ErrMsg))

    JsonNulls jsonNullsOf(const fd::Class&) const override { return JsonNulls::AsSent; }
};

} // namespace tov
