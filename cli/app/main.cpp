#include <QCoreApplication>

#include "cli/app/Vexoprog.h"

int main(int argc, char** argv) {
    // QSerialPort's notifiers need an application object; no event loop runs.
    QCoreApplication app(argc, argv);
    return vexoprog::RunVexoprog(argc, argv);
}
