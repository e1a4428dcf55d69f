#include "ui/startup.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // An error that escapes the window still unwinds it, so an open port is
    // closed and its lock file removed before the program ends.
    try {
        return runConsole();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "corvanti: %s\n", error.what());
    }
    return 1;
}
