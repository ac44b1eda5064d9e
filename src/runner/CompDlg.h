#pragma once
// The component selection dialog's state: three check boxes, all checked at first.
#include "runner/controls.h"

namespace vardex {

class TCompSelDlg {
public:
    TCompSelDlg()
    {
        CBKeyb.SetChecked(true);
        CBProm1.SetChecked(true);
        CBCpld.SetChecked(true);
    }

    TCheckBox CBKeyb{"KeybTesvo "};
    TCheckBox CBProm1{"Prom "};
    TCheckBox CBCpld{"CPLD"};
};

} // namespace vardex
