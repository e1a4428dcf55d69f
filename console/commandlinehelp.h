#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

// --help for our command-line programs, the same in each: -h/--help alone
// (Qt's own addHelpOption() adds --help-all, Qt's options, which these
// programs do not take), the program named as its manual page names it
// rather than by the path it was started by, and every exit status.
namespace commandlinehelp {

QCommandLineOption addHelpOption(QCommandLineParser &parser);

// Prints the help, `name` in its usage line and `exitStatuses` (one
// "  N  meaning" line each) after it; returns the exit status: 0, or 2 when
// the output could not be written.
int showHelp(const QCommandLineParser &parser, const QString &name, const QString &exitStatuses);

} // namespace commandlinehelp
