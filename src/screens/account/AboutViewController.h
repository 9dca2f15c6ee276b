// The about screen ("软件信息"): the application and its version.
#pragma once

#include "ui/BaseScrollViewController.h"

namespace tov {

class AboutViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    const fd::Ref<ui::UILabel>& lblVersion() const { return lblVersion_; }

    TOV_OBJECT(AboutViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UILabel> lblVersion_;
};

} // namespace tov
