// Where a web address written in running text ends: the one rule of the
// text views' data detectors and the chat's links. The host may hold
// letters and digits of any script (international host names), but a label
// of it keeps to one: a label begun in Latin letters or digits ends at the
// first letter of another script, one begun in another script stays whole
// (Latin letters in it too). Its path, query and fragment hold URL
// characters only. So the prose that follows an address (Chinese written
// straight after it among them) is not part of it.
// A closing bracket with no opening one inside the address belongs to the
// sentence around it, and so does punctuation at its end.
#pragma once

#include <cstddef>
#include <string_view>

namespace tov::fd {

// The length in bytes of the address at the start of `text`, whose host
// begins `hostStart` bytes in (past "http://", or past "www."); 0 when
// nothing of it is left past `hostStart`.
std::size_t writtenAddressLength(std::string_view text, std::size_t hostStart);

} // namespace tov::fd
