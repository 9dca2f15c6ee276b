// "Space.Get": one space article with its counts, as the post detail reads them again.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class SpaceGetRequest : public QandelRequest<SpaceGetRequest> {
public:
    // The callback receives a SpaceGetResponse or the client's error.
    void SpaceGet(QandelCallback callback, std::string_view articleID);
};

} // namespace tov
