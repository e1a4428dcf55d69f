// The real program with chosen devices behind its port names, for tests that
// drive it from outside (accessibility, signals, smoke runs):
//   corvanti_pty_launcher COM1=/dev/pts/N [COMn=DEVICE...]
// Everything else is the program's own start-up.
#include "support/mapresolver.h"
#include "ui/startup.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace {

std::optional<QHash<QString, QString>> parseDevices(int argc, char *argv[])
{
    QHash<QString, QString> devices;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString port = argument.left(equals);
        const QString device = argument.mid(equals + 1);
        if (equals < 0 || !comPortNumber(port) || device.isEmpty())
            return std::nullopt;
        devices.insert(port, device);
    }
    if (devices.isEmpty())
        return std::nullopt;
    return devices;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before the application object exists, so that a wrong call is
    // told without a display; Qt's own settings come from the environment.
    std::optional<QHash<QString, QString>> devices = parseDevices(argc, argv);
    if (!devices) {
        std::fprintf(stderr, "usage: corvanti_pty_launcher COM1=/dev/pts/N [COMn=DEVICE...]\n");
        return 2;
    }
    QApplication app(argc, argv);
    return runConsole(std::make_unique<MapResolver>(std::move(*devices)));
}
