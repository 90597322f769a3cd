#include "uploader/app/Program.h"

#include <QCoreApplication>

#include "serial/qt/TerminationSignals.h"
#include "uploader/app/FrmMain.h"

namespace uploader {

int RunWindow(TFrmMain& window) {
    // A termination signal closes the window as its close box would.
    serial::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &serial::TerminationSignals::Received, &window,
                     [&window](int signalNumber) { window.Terminate(signalNumber); });
    window.show();
    const int result = QCoreApplication::exec();
    return result != 0 ? result : window.ExitCode();
}

}  // namespace uploader
