// The shape of one answer to an announcement.
#pragma once

#include "model/QandelEntityProtocol.h"

namespace tov {

// FB_Content is the answer: the chosen option's id as decimal text for
// agree/disagree and vote answers, the text itself for free-text answers.
// Carriers of chosen options add O_Content, the option's text.
class PostAnswerRecord : public QandelEntityProtocol {
public:
    TOV_RECORD(PostAnswerRecord, QandelEntityProtocol,
               (JsonNumber, FB_PostID),
               (JsonNumber, PostFeedbackID),
               (JsonNumber, FB_UserID),
               (JsonText, CreateOn),
               (JsonText, U_Avatar),
               (JsonText, U_CName),
               (JsonText, FB_Content))
};

} // namespace tov
