// Bytes from the board to the text of their log entry, through the real view.
#include "console/codepage.h"
#include "console/logentry.h"
#include "console/trafficlog.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

namespace {
// Left alive at exit: Qt must not be torn down from exit handlers.
QApplication *app = nullptr;
TrafficLogView *view = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(*argc, *argv);
    view = new TrafficLogView;
    view->resize(624, 94);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Every byte is one character, and the character gives the byte back.
    const QString text = codepage::fromBytes(bytes);
    if (text.size() != bytes.size() || codepage::toBytes(text) != bytes)
        std::abort();

    const QString entry = logentry::received(text);
    const QString shown = logentry::displayed(entry);
    if (shown.size() != entry.size() || shown.contains(QChar(0)))
        std::abort();

    // The view keeps every character; only line breaks take its own form.
    view->clearEntries();
    view->appendEntry(entry);
    view->appendEntry(QStringLiteral("[>] +A"));
    QString expected = shown;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    expected += QStringLiteral("\n[>] +A");
    if (view->text() != expected)
        std::abort();
    return 0;
}
