// Mobile carrier facts for the statistics. This machine has no telephony, so
// the record stays as a new one is: three empty texts.
#pragma once

#include <string>

namespace tov {

struct NetworkInfoData {
    std::string providerName;
    std::string mcc;
    std::string mnc;
};

} // namespace tov
