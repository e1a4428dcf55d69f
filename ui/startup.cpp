#include "ui/startup.h"

#include "ui/Unit1.h"
#include "console/quitsignals.h"

#include <QApplication>
#include <QIcon>

namespace {

const QString kTitle = QStringLiteral("Corvanti");

// The program's icon, in every size it is drawn in.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 128})
        icon.addFile(QStringLiteral(":/icons/corvanti-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

void initializeApplication()
{
    // Names the program to the window manager and the task bar.
    QCoreApplication::setApplicationName(kTitle);
    // Lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.corvanti.Corvanti"));
    QGuiApplication::setWindowIcon(programIcon());
}

QString applicationTitle()
{
    return kTitle;
}

int runConsole(std::unique_ptr<PortResolver> resolver)
{
    initializeApplication();
    // Outlives the window, so a signal during its teardown changes nothing.
    const QuitSignals quitSignals;
    TForm1 form1(std::move(resolver));
    form1.show();
    return QApplication::exec();
}
