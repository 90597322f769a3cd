// The downloader program: the window, with the ports to scan and an optional wire trace given
// on the command line.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/app/Program.h"
#include "downloader/app/UMain.h"
#include "downloader/core/CommandLine.h"
#include "vexo/Version.h"

using namespace downloader;

namespace {

void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Vexo-Downloader V4.1: finds the programmer board on the serial ports by itself, "
        "shows the chip it holds, programs the chip from an Intel HEX file (Send) or saves its "
        "contents into one (Read)."));
    // Not addHelpOption(): it also lists --help-all, which this program never handled (the
    // window opened instead). -h and --help alone, in Qt's words.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options.")));
    parser.addVersionOption();
    for (const CommandLineOption& option : CommandLineOptions) {
        parser.addOption(QCommandLineOption(
            QString::fromLatin1(option.name), QString::fromUtf8(option.description),
            option.valueName ? QString::fromLatin1(option.valueName) : QString()));
    }
}

struct Options {
    TLinkOptions link;
};

// Reads the command line without a display, so that a wrong option, --help and --version
// answer on a machine without one. Returns the exit code when the program ends here.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXO_VERSION));
    QCommandLineParser parser;
    DescribeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "downloader: %s\n\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("downloader %s\n", VEXO_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "downloader: unexpected argument '%s'\n\n%s",
                     qPrintable(parser.positionalArguments().constFirst()),
                     qPrintable(parser.helpText()));
        return 2;
    }
    for (const QString& device : parser.values(QStringLiteral("port")))
        options.link.extraPorts.push_back(device.toStdString());
    for (const QString& device : parser.values(QStringLiteral("only-port")))
        options.link.onlyPorts.push_back(device.toStdString());
    if (parser.isSet(QStringLiteral("trace"))) {
        const QString file = parser.value(QStringLiteral("trace"));
        auto trace = std::make_shared<std::ofstream>(file.toStdString(), std::ios::trunc);
        if (!*trace) {
            std::fprintf(stderr, "downloader: cannot write the trace file %s\n", qPrintable(file));
            return 2;
        }
        options.link.trace = std::move(trace);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const std::optional<int> exitCode = ParseOptions(argc, argv, options)) return *exitCode;

    QApplication app(argc, argv);
    TFrmMain FrmMain(SystemLink(options.link));

    return RunWindow(FrmMain);
}
