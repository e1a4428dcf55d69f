#pragma once

#include <QString>

// Application-wide settings made once at start-up, before the window exists:
// the title, the icon and the desktop entry's id.
void initializeApplication();

// The caption of every error box that the console does not caption itself.
QString applicationTitle();
