// Text MD5 through the data form.
#include "core/crypto/NSStringMyExtensions.h"

#include "core/crypto/NSDataMyExtensions.h"

namespace tov {

std::string NSStringMyExtensions::md5(std::string_view text)
{
    return NSDataMyExtensions::md5(text);
}

} // namespace tov
