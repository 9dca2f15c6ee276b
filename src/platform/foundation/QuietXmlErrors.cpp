// Swaps libxml2's per-thread generic error handler for one that drops messages.
#include "foundation/QuietXmlErrors.h"

namespace tov::fd {
namespace {

void ignoreMessage(void*, const char*, ...) {}

} // namespace

QuietXmlErrors::QuietXmlErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
}

QuietXmlErrors::~QuietXmlErrors()
{
    xmlSetGenericErrorFunc(context_, handler_);
}

} // namespace tov::fd
