// corvanti-send: the board's commands from a script, on the port opened as
// the console opens it.
#include "console/commandlinehelp.h"
#include "console/quitsignals.h"
#include "console/terminaltext.h"
#include "send/portchoice.h"
#include "send/sendcommands.h"
#include "send/sendreport.h"
#include "send/sequence.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

using namespace sendcommands;

const char *const kName = "corvanti-send";

// On Windows any stream other than stdout is looked up as standard error, so pass only these two.
// GetConsoleMode fails on a file or pipe, which is how a redirected stream is told from a console.
bool isTerminal(FILE *stream)
{
#ifdef Q_OS_WIN
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
#else
    return ::isatty(::fileno(stream)) == 1;
#endif
}

void writeTo(FILE *stream, const QByteArray &utf8)
{
#ifdef Q_OS_WIN
    // A console takes its own characters, whatever its code page.
    const HANDLE handle = ::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Only a real console takes the UTF-16 path and returns early; redirected output falls through
    // to fwrite and gets the UTF-8 bytes unchanged.
    if (::GetConsoleMode(handle, &mode)) {
        const QString text = QString::fromUtf8(utf8);
        DWORD written = 0;
        ::WriteConsoleW(handle, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()), &written,
                        nullptr);
        return;
    }
#endif
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    // A pipe or file is block buffered, so without the flush a reader would see lines late and out
    // of step with the other stream.
    std::fflush(stream);
}

// A message for the user; what it quotes from outside (a holder's name, a
// path) is shown, never obeyed, on a terminal.
void tell(const QString &message)
{
    const QString line = QStringLiteral("%1: %2").arg(QLatin1String(kName), message);
    // The newline is added after escaping, so it still ends the line. Redirected standard error
    // gets the text exact.
    writeTo(stderr, (isTerminal(stderr) ? terminaltext::escaped(QStringView(line)) : line).toUtf8() + '\n');
}

int usage(const QString &message)
{
    // Returns the exit status so that main can report and leave in one statement.
    tell(message);
    writeTo(stderr, QStringLiteral("Try '%1 --help'.\n").arg(QLatin1String(kName)).toUtf8());
    return exitstatus::kUsage;
}

QString signalName(int signal)
{
#ifdef Q_OS_UNIX
    switch (signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: break;
    }
#elif defined(Q_OS_WIN)
    switch (signal) {
    case SIGINT: return QStringLiteral("Ctrl-C (SIGINT)");
    case SIGBREAK: return QStringLiteral("Ctrl-Break (SIGBREAK)");
    case SIGTERM: return QStringLiteral("the console closed (SIGTERM)");
    default: break;
    }
#endif
    // Reached by a signal the platform's switch doesn't list, and by any signal where neither
    // branch is compiled in.
    return QStringLiteral("signal %1").arg(signal);
}

// Why the port did not open, as a holder's program names it where it can.
QString refusal(const ChosenPort &port, const TVaComm &comm, const SerialError &error)
{
    // Two sources compete for the wording: for a port in use, the survey's findings replace the
    // component's message; otherwise that message is used, less any prefix naming a port number
    // the user never gave.
    QString message = error.message();
    // The component names the port by its number; one chosen by its path
    // or serial number has none of its own.
    const QString prefix = comm.deviceName() + QStringLiteral(": ");
    if (port.com == 0 && message.startsWith(prefix))
        message = message.mid(prefix.size());
    // Exact here: tell() escapes the whole line for a terminal.
    QString name = port.given;
    if (port.device != port.given)
        name += QStringLiteral(" (%1)").arg(port.device);
#ifndef Q_OS_WIN
    if (error.reason() == SerialError::Reason::InUse) {
        // The holder as corvanti-ports names it.
        const PortUse use = portUse(port.device, SystemFiles{});
        // The list can be empty, for instance when the holder let go between the failed open and
        // this look. The component's own message then serves.
        QStringList lines;
        for (const Finding &finding : use.findings)
            lines.append(finding.message.text());
        if (!lines.isEmpty())
            return QStringLiteral("%1: %2").arg(name, lines.join(QStringLiteral("; ")));
    }
#endif
    // The port is put in front only when the message doesn't already contain it, so it isn't named
    // twice.
    return message.contains(port.given) ? message : QStringLiteral("%1: %2").arg(port.given, message);
}

} // namespace

// Runs in a fixed order: split the command line, check the commands, choose the port, open it, run
// the sequence in the event loop, close, report. Usage errors return before the report exists and
// so go to standard error alone; from the choice of port on, each exit also calls report.ended().
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(kName));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANTI_VERSION));
#ifdef Q_OS_UNIX
    // A reader that went away (| head) makes our output fail, not end us
    // with the port's lock file left behind.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // Options come before PORT: the commands after it begin with '-' too.
    const QStringList arguments = QCoreApplication::arguments();
    // The parser expects the program name first. With "--json --listen 2s COM3 +A -A" the loop
    // collects the name, "--json", "--listen" and "2s", and stops with first at 4, the index of
    // COM3.
    QStringList options{arguments.value(0)};
    qsizetype first = 1;
    for (; first < arguments.size(); ++first) {
        const QString &word = arguments[first];
        // The "--" itself is skipped and not handed on, so the word after it is PORT even if it
        // begins with '-'.
        if (word == QLatin1String("--")) {
            ++first;
            break;
        }
        if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-"))
            break;
        options.append(word);
        // The duration is a word of its own without a dash and would otherwise be taken for PORT.
        // "--listen=2s" is one word and needs no such step; a "--listen" at the very end is left
        // for the parser to refuse.
        if (word == QLatin1String("--listen") && first + 1 < arguments.size())
            options.append(arguments[++first]);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends the relay board's commands on PORT, opened as the Corvanti console opens it (2400 bit/s, 8N1,\n"
        "DTR and RTS low, exclusive), and prints what was sent and what the board answered.\n"
        "\n"
        "PORT: COMn as the console numbers the ports, a device path or a link to one, or the serial number\n"
        "of a USB adapter (corvanti-ports shows it). COMMAND: +A..+S (relay on), -A..-S (off), 1A..1S\n"
        "(positive logic), 0A..0S (negative logic), @X (factory reset), @Z (reinitialize), wait:DURATION\n"
        "(500ms, 2s, 1.5s, 1min), text:TEXT (a free command line). '-' reads the commands from standard\n"
        "input, # starting a comment. Options go before PORT."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object a line: each event, bytes in hex."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("After the last command, read for DURATION instead of until 50 ms of quiet."),
        QStringLiteral("DURATION"));
    parser.addOption(json);
    parser.addOption(listen);
    const QCommandLineOption help = commandlinehelp::addHelpOption(parser);
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("The port: COMn, a device, a serial number."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("The commands, in order, or - for stdin."),
                                 QStringLiteral("COMMAND...|-"));
    // parse() rather than process(), which would end the program itself with status 1 on an error;
    // here that status means the port did not open.
    if (!parser.parse(options))
        return usage(parser.errorText());
    if (parser.isSet(help))
        return commandlinehelp::showHelp(parser, QLatin1String(kName),
                                         QStringLiteral("  0      Every command was sent.\n"
                                                        "  1      The port did not open (permission, not a serial "
                                                        "device, ...).\n"
                                                        "  2      The command line was wrong: nothing was sent.\n"
                                                        "  3      No such port.\n"
                                                        "  4      The port is in use by another program.\n"
                                                        "  5      The port went away or failed part-way.\n"
                                                        "  128+N  Ended by signal N, after the command being "
                                                        "written.\n"));
    // showVersion() ends the process and doesn't return. Help and version are handled before the
    // words are counted, so both work without a PORT.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList words = arguments.mid(first);
    if (words.size() < 2)
        return usage(QStringLiteral("needs a PORT and at least one COMMAND, or - to read them from standard input"));
    std::optional<std::chrono::milliseconds> listenFor;
    if (parser.isSet(listen)) {
        listenFor = parseDuration(parser.value(listen));
        if (!listenFor)
            return usage(QStringLiteral("--listen %1: a DURATION is %2").arg(parser.value(listen), durationForms()));
    }

    // Every command is checked before the port is opened.
    Parsed parsed;
    // "-" means standard input only when it is the sole command; beside others it goes to
    // parseWords() like any word.
    if (words.size() == 2 && words[1] == QLatin1String("-")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return usage(QStringLiteral("standard input cannot be read"));
        // Reads to the end of input before anything is parsed, so commands typed or piped in
        // slowly are not sent as they arrive.
        const QByteArray script = input.readAll();
        parsed = parseScript(QString::fromUtf8(script));
        if (parsed.error.isEmpty() && parsed.commands.isEmpty())
            return usage(QStringLiteral("standard input holds no command; nothing was sent"));
        if (!parsed.error.isEmpty())
            parsed.error = QStringLiteral("standard input, ") + parsed.error;
    } else {
        parsed = parseWords(words.mid(1));
    }
    if (!parsed.error.isEmpty())
        return usage(parsed.error + QStringLiteral("; nothing was sent"));

    // Comes after the command checks, so a wrong command gives the usage status even when the port
    // is missing too.
    const PortChoice choice = choosePort(words[0]);
    const bool asJson = parser.isSet(json);
    SendReport report(asJson ? SendReport::Form::Json : SendReport::Form::Text, !asJson && isTerminal(stdout),
                      [](const QByteArray &line) { writeTo(stdout, line); });
    // For the exits before the sequence exists: nothing is done or unconfirmed, and the whole list
    // is reported as left.
    QStringList allGiven;
    for (const Command &command : parsed.commands)
        allGiven.append(command.given);
    if (!choice.port) {
        tell(choice.error);
        report.ended(exitstatus::kNoPort, {}, {}, allGiven, choice.error);
        return exitstatus::kNoPort;
    }
    const ChosenPort &port = *choice.port;

    // From here on a signal ends the event loop; the port closes after the
    // command being written, and its lock file goes with it.
    const QuitSignals quitSignals;
    TVaComm comm(std::make_unique<ChosenPortResolver>(port.device));
    // A port chosen by path or serial number has com 0 and is given 1 here. The resolver above
    // carries the chosen device path.
    comm.setPortNum(port.com > 0 ? port.com : 1);
    try {
        comm.open();
    } catch (const SerialError &error) {
        // A port that vanishes between choosePort() and open() ends with the same status as one
        // that was never found.
        const int status = error.reason() == SerialError::Reason::InUse     ? exitstatus::kPortInUse
                         : error.reason() == SerialError::Reason::Missing ? exitstatus::kNoPort
                                                                          : exitstatus::kOpenFailed;
        const QString message = refusal(port, comm, error);
        tell(message);
        report.ended(status, {}, {}, allGiven, message);
        return status;
    }
    report.opened(port.given, port.device);

    // Declared after comm and report, so it is destroyed before both.
    Sequence sequence(comm, parsed.commands, report, listenFor);
    // Below zero means that the sequence has not finished; the test after the loop relies on
    // finished() never passing a negative status.
    int status = -1;
    QObject::connect(&sequence, &Sequence::finished, &app, [&](int ended) {
        status = ended;
        QCoreApplication::quit();
    });
    // Queued so that it starts inside the running loop. If it finished before exec(), quit() would
    // have no effect and the loop would wait on.
    QTimer::singleShot(0, &sequence, &Sequence::start);
    app.exec();

    QString message = sequence.failure();
    if (status < 0) {
        // Only a signal leaves the loop before the sequence ends.
        sequence.stop();
        // SIGINT is 2, so by the 128+N of the help text the program ends with 130.
        const int signal = quitSignals.received();
        status = exitstatus::kSignalBase + signal;
        message = QStringLiteral("ended by %1").arg(signalName(signal));
    } else {
        // Both branches stop the sequence before the port is closed, and the lists below are read
        // only after that.
        sequence.stop();
    }
    // Closed explicitly rather than left to the destructor, so that the report can say so before
    // its final entry.
    comm.close();
    report.closed();

    const QStringList done = sequence.done();
    const QString unconfirmed = sequence.unconfirmed();
    const QStringList left = sequence.left();
    if (status != exitstatus::kSent) {
        const auto listed = [](const QStringList &words) {
            return words.isEmpty() ? QStringLiteral("none") : words.join(QLatin1Char(' '));
        };
        // Interrupted on COM3 with +A done, +B unconfirmed and +C left, the line reads "COM3:
        // ended by SIGINT after 1 of 3 commands; done: +A; written, not seen to leave: +B; not
        // sent: +C". The unconfirmed command is not counted as done.
        message = QStringLiteral("%1: %2 after %3 of %4 commands; done: %5").arg(port.given, message)
                      .arg(done.size())
                      .arg(parsed.commands.size())
                      .arg(listed(done));
        if (!unconfirmed.isEmpty())
            message += QStringLiteral("; written, not seen to leave: %1").arg(unconfirmed);
        message += QStringLiteral("; not sent: %1").arg(listed(left));
        tell(message);
    }
    // Called on success as well, when nothing goes to standard error; after a failure it carries
    // the same message that tell() printed.
    report.ended(status, done, unconfirmed, left, message);
    return status;
}
