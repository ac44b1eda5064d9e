#pragma once
// The About box: title, the program's own version and the maker, with an OK button.
#include <QDialog>

class QLabel;
class QPushButton;

namespace vardex {

class AboutBox : public QDialog {
    Q_OBJECT

public:
    explicit AboutBox(QWidget* Parent = nullptr);

    QLabel* LTitle = nullptr;
    QLabel* LVersion = nullptr;
    QLabel* Copyright = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate();
};

} // namespace vardex
