// "Space.Get": one space article (no screen sends it).
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class SpaceGetRequest : public QandelRequest<SpaceGetRequest> {
public:
    // The callback receives a BaseObjResponse or the client's error.
    void SpaceGet(QandelCallback callback, std::string_view articleID);
};

} // namespace tov
