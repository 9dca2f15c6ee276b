// The shape of one answer option of an announcement; each carrier adds the option's id (and a vote its position).
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class PostOptionRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(PostOptionRecord, QandelEntityProtocol,
               (JsonNumber, O_PostID),
               (JsonText, O_Content))
};

} // namespace tov
