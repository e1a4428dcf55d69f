/*
 * Registers the help option with a parser and prints that parser's help, with the caller's program
 * name and exit statuses worked in.
 */
#include "console/commandlinehelp.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace commandlinehelp {

QCommandLineOption addHelpOption(QCommandLineParser &parser)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    return help;
}

int showHelp(const QCommandLineParser &parser, const QString &name, const QString &exitStatuses)
{
    QString help = parser.helpText();
    const QStringList arguments = QCoreApplication::arguments();
    // Matching "Usage: " too leaves the same path alone elsewhere in the text.
    if (!arguments.isEmpty())
        help.replace(QStringLiteral("Usage: ") + arguments.constFirst(), QStringLiteral("Usage: ") + name);
    help += QStringLiteral("\nExit status:\n") + exitStatuses;
    const QByteArray out = help.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // A full disk may show only at the flush; ferror() also catches an earlier failed write.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}

} // namespace commandlinehelp
