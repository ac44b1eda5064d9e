#pragma once
// The main window: mirrors the runner's control models into widgets and turns
// clicks, ticks and closing into the runner's handlers. It holds no runner logic.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/main_fich.h"

class QAction;
class QActionGroup;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vardex {

class AboutBox;
class CompSelDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const TMainFich::TStartup& Startup, QWidget* Parent = nullptr);
    ~MainWindow() override;

    TMainFich& Form() { return *Runner; }
    // Shown by the About menu item; created by the program after this window.
    void SetAboutBox(AboutBox* Box) { About = Box; }
    CompSelDialog& CompSelDlg() { return *CompSel; }
    // The error box, while it waits for its OK.
    QMessageBox* OpenErrorBox() const { return ErrorBox; }

    QPushButton* Start = nullptr;
    QPushButton* ReadId = nullptr;
    QPushButton* Quit = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QPlainTextEdit* MemoStatus = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* Port1 = nullptr;
    QMenu* Program1 = nullptr;
    QMenu* Speed1 = nullptr;
    QMenu* About1 = nullptr;
    QAction* AboutVardexUpdater1 = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void CreateControls();
    void CreateMenus();
    void ConnectRunner();
    QAction* AddMenuItem(QMenu& Menu, TMenuItem& Model, QActionGroup* Group, const QString& Suffix = {});
    void ShowErrorBox(const std::string& Text);
    void StartClicked();
    void ReadIdClicked();
    void RunStarting(QPushButton* Starter);
    void KeepExplanationInView();
    // Runs the runner's step now rather than at the next tick.
    void StepNow();
    void AfterStep();
    void UpdateTitle();

    std::unique_ptr<TMainFich> Runner;
    QWidget* ClientArea = nullptr;
    CompSelDialog* CompSel = nullptr;
    AboutBox* About = nullptr;
    // The button whose click started the run; it gets the focus back when the run ends.
    QPushButton* RunStarter = nullptr;
    QElapsedTimer SinceRunStart;
    QMessageBox* ErrorBox = nullptr;
    // A close asked for while the error box was open; done once it is read.
    bool CloseAfterBox = false;
    // The lines that explain the coming error, and the first one's number in the status list.
    QStringList Explanation;
    std::size_t ExplanationFrom = 0;
    // Once the error box is closed, the status list keeps this line in view.
    std::optional<std::size_t> KeepInView;
};

} // namespace vardex
