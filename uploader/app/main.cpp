// The uploader program: the main window on the machine's serial ports.
#include <QApplication>
#include <QCommandLineParser>

#include "FrmMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Vexo Uploader V3.1: programs 89C51/52/55 and 89C2051/4051 chips through the older "
        "programmer board.\nThe buttons Com 1 to Com 4 stand for the first four serial ports "
        "of this machine (sorted by name) unless --com1 .. --com4 name other devices."));
    parser.addHelpOption();
    std::array<QCommandLineOption, 4> comOptions = {
        QCommandLineOption(QStringLiteral("com1"), QStringLiteral("Device behind Com 1."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com2"), QStringLiteral("Device behind Com 2."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com3"), QStringLiteral("Device behind Com 3."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com4"), QStringLiteral("Device behind Com 4."),
                           QStringLiteral("DEVICE")),
    };
    for (const auto& option : comOptions) parser.addOption(option);
    parser.process(app);

    serial::ComOverrides overrides;
    for (size_t i = 0; i < comOptions.size(); ++i) {
        if (parser.isSet(comOptions[i])) {
            overrides[i] = parser.value(comOptions[i]).toStdString();
        }
    }

    FrmMainSettings settings;
    settings.link = SystemLink(overrides);
    TFrmMain FrmMain(std::move(settings));
    FrmMain.show();
    return app.exec();
}
