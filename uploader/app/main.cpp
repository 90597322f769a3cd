// The uploader program: the main window on the machine's serial ports.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "uploader/app/FrmMain.h"
#include "uploader/app/Program.h"
#include "vexo/Version.h"

using namespace uploader;

namespace {

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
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
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QStringLiteral("Write every byte on the serial line, each way, with a time in ms, and "
                       "the port's open, close and errors to FILE."),
        QStringLiteral("FILE")};

    CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        parser.setApplicationDescription(QStringLiteral(
            "Vexo Uploader V3.1: programs and reads 89C51, 89C52, 89C55 and 89C2051/4051 chips\n"
            "through the older Vexo programmer board.\n\n"
            "The buttons Com 1 to Com 4 stand for the first four serial ports of this machine,\n"
            "sorted by name (on Windows: COM1 to COM4), unless --com1 .. --com4 name others,\n"
            "such as a USB adapter or the pseudo-terminal of boardsim."));
        for (const auto& option : com) parser.addOption(option);
        parser.addOption(trace);
        // Qt's own options, taken by QApplication later; known here so that a mistake in ours
        // is found before any display is needed. Qt spells them with one dash.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
              "qwindowicon", "qwindowtitle", "display", "geometry", "title", "icon", "name",
              "style", "stylesheet", "session", "qmljsdebugger"}) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("V"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    serial::ComOverrides overrides;
    QString traceFile;
    {
        // Every option is checked before the GUI starts: --help, --version and a mistake
        // need no display.
        QCoreApplication early(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("uploader"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
        CommandLine commandLine;
        if (!commandLine.parser.parse(early.arguments())) {
            std::fprintf(stderr, "uploader: %s\n\n%s", qPrintable(commandLine.parser.errorText()),
                         qPrintable(commandLine.parser.helpText()));
            return 2;
        }
        if (commandLine.parser.isSet(commandLine.help)) commandLine.parser.showHelp(0);
        if (commandLine.parser.isSet(commandLine.version)) commandLine.parser.showVersion();
        if (!commandLine.parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "uploader: unexpected argument '%s'\n\n%s",
                         qPrintable(commandLine.parser.positionalArguments().first()),
                         qPrintable(commandLine.parser.helpText()));
            return 2;
        }
        for (size_t i = 0; i < commandLine.com.size(); ++i) {
            if (commandLine.parser.isSet(commandLine.com[i])) {
                overrides[i] = commandLine.parser.value(commandLine.com[i]).toStdString();
            }
        }
        traceFile = commandLine.parser.value(commandLine.trace);
    }

    std::unique_ptr<std::ofstream> trace;
    if (!traceFile.isEmpty()) {
        trace = std::make_unique<std::ofstream>(QFile::encodeName(traceFile).toStdString(),
                                                std::ios::out | std::ios::trunc);
        if (!*trace) {
            std::fprintf(stderr, "uploader: cannot write the trace file %s\n",
                         qPrintable(traceFile));
            return 2;
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));

    FrmMainSettings settings;
    settings.link = SystemLink(overrides, trace.get());
    TFrmMain FrmMain(std::move(settings));
    return RunWindow(FrmMain);
}
