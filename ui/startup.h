#pragma once

#include "serial/portresolver.h"

#include <QString>

#include <memory>

// Application-wide settings made once at start-up, before the window exists:
// the title, the icon and the desktop entry's id.
void initializeApplication();

// The caption of every error box that the console does not caption itself.
QString applicationTitle();

// The program from the application object's creation on: settings, the
// window, the event loop until the window closes. Ports resolve through
// `resolver`, by the system's listing when null.
int runConsole(std::unique_ptr<PortResolver> resolver = nullptr);
