#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initializeApplication();

    TForm1 form1;
    form1.show();
    return app.exec();
}
