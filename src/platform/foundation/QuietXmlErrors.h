// Keeps libxml2's generic error messages off stderr for the life of the guard.
#pragma once

#include <libxml/xmlerror.h>

namespace tov::fd {

// Encoding faults are reported without a parser context, through libxml2's
// generic handler (per thread), which would print them; a parse that reports
// its own faults holds one of these while it runs.
class QuietXmlErrors {
public:
    QuietXmlErrors();
    ~QuietXmlErrors();
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

} // namespace tov::fd
