#include "ui/startup.h"

#include <QCoreApplication>

namespace {
const QString kTitle = QStringLiteral("Corvanti");
}

void initializeApplication()
{
    // Names the program to the window manager and the task bar.
    QCoreApplication::setApplicationName(kTitle);
}

QString applicationTitle()
{
    return kTitle;
}
