#pragma once

#include "support/mapresolver.h"

class TVaComm;

#include <QByteArray>
#include <QHash>
#include <QString>

#include <termios.h>

// A pseudo-terminal standing in for the relay board. The component under
// test opens the device side by name; the test reads and writes the board's
// side.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString devicePath() const { return m_devicePath; }

    // What the board receives within `timeoutMs`, stopping early once
    // `expected` bytes are in. Runs the event loop meanwhile.
    QByteArray read(qsizetype expected, int timeoutMs = 3000);
    // Everything that arrives until the line has been quiet for `quietMs`.
    QByteArray readUntilQuiet(int quietMs = 150);
    // What the board sends; waits until the line has taken all of it.
    void write(const QByteArray &bytes);
    // As much of `bytes` as the line takes now, without waiting.
    qsizetype writeSome(const QByteArray &bytes);

    // The line settings the device side was given.
    termios lineSettings() const;
    // Gives the device side these settings, as another program would have.
    void setLineSettings(const termios &settings);

    // Pulls the board off the line: the device side sees a hang-up.
    void hangUp();

private:
    QByteArray takeWaiting();
    void waitBriefly();

    int m_board = -1;
    QString m_devicePath;
};

// Fills the line to a board that reads nothing, and then the component's own
// queue to the brim, until nothing has moved for 200 ms; returns what was
// queued. The component's queue is full afterwards unless the test failed.
QByteArray fillTransmitQueue(TVaComm &comm);
