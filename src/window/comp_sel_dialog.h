#pragma once
// The component selection dialog: three check boxes kept in step with the runner's model.
#include <QDialog>

#include "runner/CompDlg.h"

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace vardex {

class CompSelDialog : public QDialog {
    Q_OBJECT

public:
    CompSelDialog(TCompSelDlg& Model, QWidget* Parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CBKeyb = nullptr;
    QCheckBox* CBProm1 = nullptr;
    QCheckBox* CBCpld = nullptr;
    QPushButton* OKBtn = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vardex
