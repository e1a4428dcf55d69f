#pragma once

#include "console/trafficlog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

// The relays as the board's manual names them: letter, logic box, output box.
// Kept apart from the window's own table so that a slip there shows here.
inline const QList<QStringList> kManualRelays = {
    {"A", "chk1", "CheckBox1"}, {"B", "chk17", "chk2"},  {"C", "chk18", "chk3"},  {"D", "chk19", "chk4"},
    {"E", "chk20", "chk5"},     {"F", "chk21", "chk6"},  {"G", "chk25", "chk7"},  {"H", "chk26", "chk8"},
    {"I", "chk34", "chk16"},    {"J", "chk33", "chk15"}, {"K", "chk32", "chk14"}, {"L", "chk31", "chk13"},
    {"M", "chk30", "chk12"},    {"N", "chk29", "chk11"}, {"O", "chk28", "chk10"}, {"P", "chk27", "chk9"},
    {"Q", "chk35", "chk24"},    {"R", "chk36", "chk23"}, {"S", "chk37", "chk22"},
};

// The window's control called `name`; a missing one ends the test run.
template <typename T = QWidget>
T *windowControl(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The lines of the window's traffic log; none while it is empty.
inline QStringList logLinesOf(QWidget *window)
{
    const QString text = windowControl<TrafficLogView>(window, "mmo1")->text();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Every control in the tab order the window's design gives, the rate list
// first ("fechar" and the rate list are disabled at start).
inline QStringList designTabOrder()
{
    QStringList order = {"cbbTaxaDados", "btnAbrir1", "btnFechar1", "cbbPortaSerial", "edt1", "btnSend"};
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 22, 23, 24})
        order.append(n == 1 ? QStringLiteral("CheckBox1") : QStringLiteral("chk%1").arg(n));
    for (int n : {1, 17, 18, 19, 20, 21, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37})
        order.append(QStringLiteral("chk%1").arg(n));
    order += {"btn2", "btn3", "mmo1", "btnClear"};
    return order;
}
