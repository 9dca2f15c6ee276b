// The shape of one answer option of an announcement; each carrier adds the option's id (and a vote its position).
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

class PostOptionRecord : public QandelEntityProtocol {
public:
    JsonNumber O_PostID;
    JsonText O_Content;

    TOV_OBJECT(PostOptionRecord, QandelEntityProtocol, prop("O_PostID", &PostOptionRecord::O_PostID),
               prop("O_Content", &PostOptionRecord::O_Content))
};

} // namespace tov
