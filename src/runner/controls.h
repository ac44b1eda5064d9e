#pragma once
// Toolkit-free models of the window's controls. The runner reads and writes
// them; each front end mirrors them (widgets, terminal) and tests read them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vardex {

class TControl {
public:
    using TListener = std::function<void()>;
    // Listeners are called after every change of the control's state.
    void Subscribe(TListener Listener) { Listeners.push_back(std::move(Listener)); }

protected:
    void Changed() const
    {
        for (const auto& Listener : Listeners) Listener();
    }

private:
    std::vector<TListener> Listeners;
};

class TButton : public TControl {
public:
    explicit TButton(std::string InitialCaption = {}) : Caption(std::move(InitialCaption)) {}
    const std::string& GetCaption() const { return Caption; }
    bool IsEnabled() const { return Enabled; }
    bool IsVisible() const { return Visible; }
    void SetCaption(const std::string& Value);
    void SetEnabled(bool Value);
    void SetVisible(bool Value);

private:
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

// A menu item or check box: caption, check mark, enabled, visible.
class TMenuItem : public TButton {
public:
    using TButton::TButton;
    bool IsChecked() const { return Checked; }
    void SetChecked(bool Value);

private:
    bool Checked = false;
};
using TCheckBox = TMenuItem;

class TProgressBar : public TControl {
public:
    int32_t GetMin() const { return Min; }
    int32_t GetMax() const { return Max; }
    int32_t GetPosition() const { return Position; }
    void SetMax(int32_t Value);
    void SetPosition(int32_t Value);
    // Advances by one; a bar stepped past its maximum stays full.
    void StepIt();

private:
    int32_t Min = 0;
    int32_t Max = 100;
    int32_t Position = 0;
};

// A status list. With a line limit it keeps only the newest lines; a front end
// that shows lines by number counts with GetAppendedCount(), which only Clear
// sets back to 0: line N (from 0, since the last Clear) is
// GetLines()[N - GetFirstKept()].
class TMemo : public TControl {
public:
    const std::vector<std::string>& GetLines() const { return Lines; }
    std::size_t GetAppendedCount() const { return Appended; }
    std::size_t GetFirstKept() const { return Appended - Lines.size(); }
    // 0: no limit.
    void SetMaxLines(std::size_t Value);
    std::size_t GetMaxLines() const { return MaxLines; }
    void Append(const std::string& Line);
    void Clear();

private:
    void DropOldest();

    std::vector<std::string> Lines;
    std::size_t Appended = 0;
    std::size_t MaxLines = 0;
};

class TTimer : public TControl {
public:
    uint32_t GetInterval() const { return Interval; }
    bool IsEnabled() const { return Enabled; }
    // Each write restarts the interval, as re-enabling a timer does.
    void SetInterval(uint32_t Value);
    void SetEnabled(bool Value);

private:
    uint32_t Interval = 1000;
    bool Enabled = true;
};

} // namespace vardex
