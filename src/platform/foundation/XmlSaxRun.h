// One safe SAX2 parse of bytes in memory, shared by the XML readers: no
// network, no DTD loading, no entity substitution, libxml2's own messages
// kept off stderr. Include only from sources (it pulls in libxml2).
#pragma once

#include "foundation/Error.h"

#include <libxml/parser.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tov::fd::xmlsax {

// Fills a cleared handler table with the reader's callbacks.
using Install = void (*)(xmlSAXHandler& sax);

// Parses the bytes with the callbacks, the context's _private set to
// userData. An error in "NSXMLParserErrorDomain" for empty (4) or oversized
// (1) input or a context that cannot be made; else whether the document was
// well-formed.
ErrorOr<bool> run(std::span<const std::uint8_t> data, Install install, void* userData);

// libxml2's structured error as the parser error to report ("Line N: ..."),
// or none for warnings and for namespace faults when namespaces are off.
std::optional<Error> faultFrom(const xmlError* e, bool namespaceFaults);

} // namespace tov::fd::xmlsax
