// corvanti-ports: which device each of the console's COM1 to COM12 is on
// Linux, and what would keep it from opening, without opening any of them.
#include "console/commandlinehelp.h"
#include "console/terminaltext.h"
#include "ports/portreport.h"
#include "ports/portsurvey.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Colour only for a person at a terminal that has it, and not when the
// user asked for none (NO_COLOR).
bool colourWanted()
{
    const char *term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr && term && *term
        && qstrcmp(term, "dumb") != 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvanti-ports"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANTI_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the serial ports the Corvanti console numbers COM1 to COM12, in its order, with what\n"
                       "would keep each from opening. Opens no device."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print a JSON array, one object per port."));
    parser.addOption(json);
    const QCommandLineOption help = commandlinehelp::addHelpOption(parser);
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        // It quotes what was typed, which may come from anywhere.
        std::fprintf(stderr, "corvanti-ports: %s\nTry 'corvanti-ports --help'.\n",
                     qPrintable(terminaltext::escaped(QStringView(parser.errorText()))));
        return 2;
    }
    if (parser.isSet(help))
        return commandlinehelp::showHelp(parser, QStringLiteral("corvanti-ports"),
                                         QStringLiteral("  0  At least one port was found.\n"
                                                        "  1  No port was found.\n"
                                                        "  2  The command line was wrong, or the output could not be "
                                                        "written.\n"));
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "corvanti-ports: takes no arguments\nTry 'corvanti-ports --help'.\n");
        return 2;
    }

    const Survey survey = surveyPorts(SystemFiles{}, Identity::ofThisProcess());
    const QByteArray out = parser.isSet(json) ? jsonReport(survey) : plainReport(survey, colourWanted()).toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? (survey.ports.isEmpty() ? 1 : 0) : 2;
}
