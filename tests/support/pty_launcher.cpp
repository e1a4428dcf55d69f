// The real program with chosen devices behind its port names, for tests that
// drive it from outside (accessibility, signals, smoke runs):
//   corvanti_pty_launcher COM1=/dev/pts/N [COMn=DEVICE...] [--report CONTROL...]
//   corvanti_pty_launcher --system-ports [--report CONTROL...]
// --system-ports leaves the port names to the system's own listing, as the
// installed program has them (for a machine whose devices are all the
// test's own, such as a virtual machine's).
// With --report, once the window is up it prints "at CONTROL X Y" (the
// control's centre in window coordinates) for each control named, then
// "log ENTRY" for every line the log gains, so that a driver outside knows
// where to click and what the log shows. Everything else is the program's
// own start-up.
#include "support/mapresolver.h"
#include "ui/startup.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

struct Arguments
{
    QHash<QString, QString> devices;
    bool systemPorts = false;
    std::optional<QStringList> reported; // set by --report
};

std::optional<Arguments> parseArguments(int argc, char *argv[])
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (arguments.reported) {
            arguments.reported->append(argument);
            continue;
        }
        if (argument == QLatin1String("--system-ports")) {
            arguments.systemPorts = true;
            continue;
        }
        if (argument == QLatin1String("--report")) {
            arguments.reported.emplace();
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString port = argument.left(equals);
        const QString device = argument.mid(equals + 1);
        if (equals < 0 || !comPortNumber(port) || device.isEmpty())
            return std::nullopt;
        arguments.devices.insert(port, device);
    }
    if (arguments.devices.isEmpty() == !arguments.systemPorts)
        return std::nullopt;
    return arguments;
}

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// From the next event-loop turn on (the window exists by then).
void reportWindow(const QStringList &controls)
{
    QTimer::singleShot(0, [controls] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("mmo1"));
            if (!log)
                continue;
            for (const QString &name : controls) {
                if (const QWidget *control = window->findChild<QWidget *>(name)) {
                    const QPoint centre = control->mapTo(window, control->rect().center());
                    say(QStringLiteral("at %1 %2 %3").arg(name).arg(centre.x()).arg(centre.y()));
                }
            }
            auto shown = std::make_shared<qsizetype>(0);
            QObject::connect(log, &QPlainTextEdit::textChanged, log, [log, shown] {
                const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
                if (lines.size() < *shown) // cleared
                    *shown = 0;
                for (qsizetype i = *shown; i < lines.size(); ++i) {
                    if (!lines[i].isEmpty())
                        say(QStringLiteral("log ") + lines[i]);
                }
                *shown = lines.size();
            });
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before the application object exists, so that a wrong call is
    // told without a display; Qt's own settings come from the environment.
    std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: corvanti_pty_launcher COM1=/dev/pts/N [COMn=DEVICE...] "
                             "[--report CONTROL...]\n"
                             "       corvanti_pty_launcher --system-ports [--report CONTROL...]\n");
        return 2;
    }
    QApplication app(argc, argv);
    if (arguments->reported)
        reportWindow(*arguments->reported);
    if (arguments->systemPorts)
        return runConsole();
    return runConsole(std::make_unique<MapResolver>(std::move(arguments->devices)));
}
