// Free loopback ports for peers the tests start themselves.
#pragma once

namespace tov::testing {

// A loopback port nothing listens on (bound and released at once).
int unusedPort(int socketType);

} // namespace tov::testing
