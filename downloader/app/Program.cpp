#include "downloader/app/Program.h"

#include <QCoreApplication>

#include <cstdio>

#include "downloader/app/UMain.h"
#include "serial/qt/TerminationSignals.h"

namespace downloader {

int RunWindow(TFrmMain& window) {
    // SIGTERM, SIGINT and SIGHUP take the window's own way out: a close when nothing runs,
    // a broken-off workflow (reported on stderr, non-zero exit) when one does.
    serial::TerminationSignals termination;
    QObject::connect(
        &termination, &serial::TerminationSignals::Received, &window, [&window](int signalNumber) {
            window.TerminationRequested(
                signalNumber, QString::fromLatin1(serial::TerminationSignals::Name(signalNumber)));
        });
    QObject::connect(&window, &TFrmMain::Terminated, QCoreApplication::instance(),
                     [](int exitCode, const QString& report) {
                         std::fprintf(stderr, "%s\n", qPrintable(report));
                         QCoreApplication::exit(exitCode);
                     });
    window.show();
    return QCoreApplication::exec();
}

}  // namespace downloader
