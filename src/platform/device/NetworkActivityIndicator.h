// The status bar's network activity indicator: one process-wide flag that the
// screens would draw; here it is only kept and answered.
#pragma once

namespace tov::device {

class NetworkActivityIndicator {
public:
    static bool isVisible();
    static void setVisible(bool visible);
};

} // namespace tov::device
