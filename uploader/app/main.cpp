// The uploader program: the main window on the machine's serial ports.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <memory>

#include "uploader/app/FrmMain.h"
#include "uploader/app/Program.h"
#include "uploader/core/CommandLine.h"
#include "vexo/Version.h"

using namespace uploader;

namespace {

// Not addHelpOption(): it also lists --help-all, which this program never handled (the window
// opened instead). -h and --help alone, in Qt's words.
QCommandLineOption AddHelpOption(QCommandLineParser& parser) {
    // Adds one option that answers to both -h and --help, and returns it so main can test it.
    QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    return help;
}

// The parser is declared first, so it is built before the initialisers of help and version add
// their options to it.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    CommandLine() : help(AddHelpOption(parser)), version(parser.addVersionOption()) {
        parser.setApplicationDescription(QStringLiteral(
            "Vexo Uploader V3.1: programs and reads 89C51, 89C52, 89C55 and 89C2051/4051 chips\n"
            "through the older Vexo programmer board.\n\n"
            "The buttons Com 1 to Com 4 stand for the first four serial ports of this machine,\n"
            "sorted by name (on Windows: COM1 to COM4), unless --com1 .. --com4 name others,\n"
            "such as a USB adapter or the pseudo-terminal of boardsim."));
        // A row with a null valueName gets an empty value name, which Qt reads as a flag that
        // takes no value.
        for (const CommandLineOption& option : CommandLineOptions) {
            parser.addOption(QCommandLineOption(
                QString::fromLatin1(option.name), QString::fromUtf8(option.description),
                option.valueName ? QString::fromLatin1(option.valueName) : QString()));
        }
        // Qt's own options, taken by QApplication later; known here so that a mistake in ours
        // is found before any display is needed. Qt spells them with one dash.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
              "qwindowicon", "qwindowtitle", "display", "geometry", "title", "icon", "name",
              "style", "stylesheet", "session", "qmljsdebugger"}) {
            // These options take a value; they are hidden from --help because QApplication handles
            // them.
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("V"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        // These take no value.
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
        // An unknown option or a missing value prints the parser's error and the help, and exits
        // with status 2.
        if (!commandLine.parser.parse(early.arguments())) {
            std::fprintf(stderr, "uploader: %s\n\n%s", qPrintable(commandLine.parser.errorText()),
                         qPrintable(commandLine.parser.helpText()));
            return 2;
        }
        // showHelp and showVersion print their text and end the process, so neither returns.
        if (commandLine.parser.isSet(commandLine.help)) commandLine.parser.showHelp(0);
        if (commandLine.parser.isSet(commandLine.version)) commandLine.parser.showVersion();
        if (!commandLine.parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "uploader: unexpected argument '%s'\n\n%s",
                         qPrintable(commandLine.parser.positionalArguments().first()),
                         qPrintable(commandLine.parser.helpText()));
            return 2;
        }
        // Index i stands for the option com(i+1): with i = 0 the parser is asked about --com1, and
        // its value goes to overrides[0].
        for (size_t i = 0; i < overrides.size(); ++i) {
            const QString com = QStringLiteral("com%1").arg(i + 1);
            if (commandLine.parser.isSet(com)) {
                overrides[i] = commandLine.parser.value(com).toStdString();
            }
        }
        // Empty when --trace was not given, which leaves tracing off below.
        traceFile = commandLine.parser.value(QStringLiteral("trace"));
    }

    std::unique_ptr<std::ofstream> trace;
    if (!traceFile.isEmpty()) {
        // The name is encoded for the file system; an existing file is truncated.
        trace = std::make_unique<std::ofstream>(QFile::encodeName(traceFile).toStdString(),
                                                std::ios::out | std::ios::trunc);
        // A trace file that cannot be opened stops the program before any window opens.
        if (!*trace) {
            std::fprintf(stderr, "uploader: cannot write the trace file %s\n",
                         qPrintable(traceFile));
            return 2;
        }
    }

    // The GUI application gets the original arguments and takes Qt's own options from them.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));

    FrmMainSettings settings;
    // The link gets a raw pointer to the trace stream; trace is declared before FrmMain, so it is
    // destroyed after the window.
    settings.link = SystemLink(overrides, trace.get());
    TFrmMain FrmMain(std::move(settings));
    // Whatever RunWindow returns becomes the process's exit status.
    return RunWindow(FrmMain);
}
