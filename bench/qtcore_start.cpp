// The least a program on Qt Core does: load it and make the application
// object. bench_send times it beside corvanti-send, as the part of its
// start that no code of ours can shorten.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const QCoreApplication app(argc, argv);
    return 0;
}
