// The downloader program: the window, with any extra devices to scan given on the command line.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>
#include <string>
#include <vector>

#include "downloader/app/UMain.h"

using namespace downloader;

namespace {

void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Vexo-Downloader V4.1: finds the programmer board on the serial ports by itself, "
        "shows the chip it holds, programs the chip from an Intel HEX file (Send) or saves its "
        "contents into one (Read)."));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("port"),
        QStringLiteral("Also scan DEVICE for the programmer, after the system's serial ports. "
                       "Repeatable. Needed for devices the system does not list, such as the "
                       "pseudo-terminal of boardsim."),
        QStringLiteral("DEVICE")));
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* help : {"-h", "--help", "-?", "--help-all"}) {
            if (std::strcmp(argv[i], help) == 0) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        // The help needs no display: answer it before the GUI connects to one.
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        DescribeOptions(parser);
        parser.process(core);  // prints the help and exits
        return 0;
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(app);

    std::vector<std::string> extraPorts;
    for (const QString& device : parser.values(QStringLiteral("port"))) {
        extraPorts.push_back(device.toStdString());
    }

    TFrmMain FrmMain(SystemLink(extraPorts));
    FrmMain.show();
    return app.exec();
}
