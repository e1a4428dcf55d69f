// The program's window with a pseudo-terminal behind COM1, telling a driver
// outside where to click and what the traffic log shows:
//   corvanti_smoke_launcher DEVICE CONTROL...
// Once the window is up it prints "at CONTROL X Y" (the control's centre in
// window coordinates) for each control named, then "log ENTRY" for every
// line the log gains. Everything else is the program's own start-up.
#include "support/mapresolver.h"
#include "ui/startup.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Prints the lines the log gains, from the next event-loop turn on (the
// window exists by then).
void followWindow(const QStringList &controls)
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvanti_smoke_launcher DEVICE CONTROL...\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    QStringList controls;
    for (int i = 2; i < argc; ++i)
        controls.append(QString::fromLocal8Bit(argv[i]));

    QApplication app(argc, argv);
    followWindow(controls);
    return runConsole(std::make_unique<MapResolver>(QHash<QString, QString>{{QStringLiteral("COM1"), device}}));
}
