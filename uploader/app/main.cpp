// The uploader program: the main window on the machine's serial ports.
#include <QApplication>
#include <QCommandLineParser>
#include <array>

#include "uploader/app/FrmMain.h"

using namespace uploader;

namespace {

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help;
    std::array<QCommandLineOption, 4> com = {
        QCommandLineOption(QStringLiteral("com1"),
                           QStringLiteral("Serial device behind the Com 1 button."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com2"),
                           QStringLiteral("Serial device behind the Com 2 button."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com3"),
                           QStringLiteral("Serial device behind the Com 3 button."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("com4"),
                           QStringLiteral("Serial device behind the Com 4 button."),
                           QStringLiteral("DEVICE")),
    };

    CommandLine() : help(parser.addHelpOption()) {
        parser.setApplicationDescription(QStringLiteral(
            "Vexo Uploader V3.1: programs and reads 89C51, 89C52, 89C55 and 89C2051/4051 chips\n"
            "through the older Vexo programmer board.\n\n"
            "The buttons Com 1 to Com 4 stand for the first four serial ports of this machine,\n"
            "sorted by name (on Windows: COM1 to COM4), unless --com1 .. --com4 name others,\n"
            "such as a USB adapter or the pseudo-terminal of boardsim."));
        for (const auto& option : com) parser.addOption(option);
    }
};

}  // namespace

int main(int argc, char** argv) {
    {
        // --help must work without a display, so it is answered before the GUI starts. Qt's
        // own options (-platform ...) are unknown here and left to QApplication.
        QCoreApplication early(argc, argv);
        CommandLine commandLine;
        commandLine.parser.parse(early.arguments());
        if (commandLine.parser.isSet(commandLine.help)) commandLine.parser.showHelp(0);
    }

    QApplication app(argc, argv);
    CommandLine commandLine;
    commandLine.parser.process(app);  // reports a bad option and exits

    serial::ComOverrides overrides;
    for (size_t i = 0; i < commandLine.com.size(); ++i) {
        if (commandLine.parser.isSet(commandLine.com[i])) {
            overrides[i] = commandLine.parser.value(commandLine.com[i]).toStdString();
        }
    }

    FrmMainSettings settings;
    settings.link = SystemLink(overrides);
    TFrmMain FrmMain(std::move(settings));
    FrmMain.show();
    return app.exec();
}
