// What the uploader's engine needs from its window. The engine runs on one worker thread and
// calls these from there; the window's implementation forwards each call to the GUI thread.
// Calls that only change what is shown are queued (fire and forget, in order); the three
// message boxes are blocking calls that return when the user has closed the box.
#pragma once

#include <string>

#include "serial/Port.h"

namespace uploader {

// Bar colour of Gauge1, telling the phase of a Send.
enum class GaugeColor { Yellow, Blue, Green };

class IView {
public:
    virtual ~IView() = default;

    // Information, the read-only message log: one line appended at the end / all lines removed.
    virtual void AppendInformation(const std::string& line) = 0;
    virtual void ClearInformation() = 0;

    // Panel 1 of StatusBar1: "OFFLINE", "ONLINE", "2051/4051 Found", "89C52 Found", ...
    virtual void SetLinkPanel(const std::string& text) = 0;

    // Gauge1. The maximum is the transfer count (0 to 20480); progress counts the bytes done
    // and moves once per byte during a transfer, so the window may coalesce its repaints.
    virtual void SetGaugeMaxValue(int maxValue) = 0;
    virtual void SetGaugeProgress(int progress) = 0;
    virtual void SetGaugeColor(GaugeColor color) = 0;
    virtual void SetGaugeVisible(bool visible) = 0;

    // BtnOpen ("Send") and BtnRead together: the engine always gives them the same state.
    virtual void SetSendReadEnabled(bool enabled) = 0;
    // rdgMemory (the 89C2051/4051 memory choice) and GrpVerify (the "Fast Verify" box).
    virtual void SetMemoryGroupVisible(bool visible) = 0;
    virtual void SetVerifyGroupVisible(bool visible) = 0;

    // Raises every COM button that is down without running its click handler.
    virtual void ReleaseComButtons() = 0;
    // BtnCom1 .. BtnCom4: index 1 to 4 (the buttons' Tag).
    virtual void SetComButtonEnabled(int index, bool enabled) = 0;
    // Why the scan disabled a COM button: its device (empty when none is behind it), the
    // reason and the user's words for it; reason None when the button is enabled. Views
    // that do not explain may ignore it.
    virtual void SetComButtonDiagnosis(int /*index*/, const std::string& /*device*/,
                                       serial::OpenFailure /*reason*/,
                                       const std::string& /*text*/) {}

    // Timer1, the probe timer. Enabled: (re)start it with its 2000 ms interval, so that the
    // next tick comes 2000 ms after this call; disabled: stop it. Each tick is handed to the
    // worker as TEngine::Timer1Timer; keep at most one tick waiting there (a tick that falls
    // inside a long workflow then runs once, after it).
    virtual void SetTimer1Enabled(bool enabled) = 0;

    // Synchronous repaints of the original; with a window that never blocks these may do
    // nothing or merely schedule an update.
    virtual void RepaintWindow() = 0;
    virtual void RepaintStatusBar() = 0;

    // Blocking. Send's own error box: title "Error", error icon, a single OK button.
    virtual void ShowSendError(const std::string& message) = 0;
    // Blocking. The application's top-level error handler (errors that escape Read): a message
    // box with the message. Nothing in the engine depends on when it is closed.
    virtual void ShowApplicationError(const std::string& message) = 0;
    // Blocking. THexRead's modal notice ("New Address was exceed memorysize"), one OK button.
    virtual void ShowNotification(const std::string& message) = 0;
};

// A view that shows nothing: the base of views without a window (the command-line tool,
// benchmarks, tests), which override only the calls they record.
class HeadlessView : public IView {
public:
    void AppendInformation(const std::string&) override {}
    void ClearInformation() override {}
    void SetLinkPanel(const std::string&) override {}
    void SetGaugeMaxValue(int) override {}
    void SetGaugeProgress(int) override {}
    void SetGaugeColor(GaugeColor) override {}
    void SetGaugeVisible(bool) override {}
    void SetSendReadEnabled(bool) override {}
    void SetMemoryGroupVisible(bool) override {}
    void SetVerifyGroupVisible(bool) override {}
    void ReleaseComButtons() override {}
    void SetComButtonEnabled(int, bool) override {}
    void SetTimer1Enabled(bool) override {}
    void RepaintWindow() override {}
    void RepaintStatusBar() override {}
    void ShowSendError(const std::string&) override {}
    void ShowApplicationError(const std::string&) override {}
    void ShowNotification(const std::string&) override {}
};

}  // namespace uploader
