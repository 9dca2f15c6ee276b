// Stored passwords: salted PBKDF2-HMAC-SHA256, never the password itself.
#pragma once

#include <string>
#include <string_view>

namespace tov::devserver {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; empty when the system
// cannot give random salt.
std::string hashPassword(std::string_view password);
// False for a stored text of another form.
bool verifyPassword(std::string_view password, std::string_view stored);

} // namespace tov::devserver
