#pragma once

#include "support/mapresolver.h"

class TVaComm;

#include <QByteArray>
#include <QHash>
#include <QString>

#include <initializer_list>

#include <termios.h>

// The relay board's side of the line that the component under test opens
// by name; the test reads and writes what the board receives and sends.
//
// By default the line is a pseudo-terminal of the board's own. Given
// CORVANTI_TEST_DEVICE, it is that device, with a board on its far end
// whose bytes come and go through CORVANTI_TEST_BOARD (a file: in the
// virtual machine of tests/vm, a virtio port that the host joins to the
// device's far side), so that the same cases run on a real driver:
//   CORVANTI_TEST_CONTROL   a line-by-line channel to the far side:
//                           "flush", and "unplug"/"plug" for an adapter;
//   CORVANTI_TEST_USB_AUTHORIZED  for a USB adapter of this system's own
//                           (a gadget's): its `authorized` file, which
//                           pulls and plugs it instead;
//   CORVANTI_TEST_BOARD_CAN what that far side can do, from "hang-up"
//                           (pull the adapter) and "stop-reading" (the
//                           line fills while the test reads nothing).
// Cases that need more than the line offers skip (REQUIRE_BOARD).
class TestBoard
{
public:
    enum class Can {
        HangUp,        // pull the board off the line, as an unplugged adapter
        StopReading,   // read nothing until the line and the queues fill
        PseudoTerminal // anything only a pseudo-terminal has (its number, more of them)
    };

    TestBoard();
    ~TestBoard();
    TestBoard(const TestBoard &) = delete;
    TestBoard &operator=(const TestBoard &) = delete;

    QString devicePath() const { return m_devicePath; }
    bool can(Can what) const;
    // Why this board cannot do `what`, for the skip.
    static const char *lacking(Can what);

    // What the board receives within `timeoutMs`, stopping early once
    // `expected` bytes are in. Runs the event loop meanwhile.
    QByteArray read(qsizetype expected, int timeoutMs = 3000);
    // Everything that arrives until the line has been quiet for `quietMs`.
    QByteArray readUntilQuiet(int quietMs = 150);
    // What the board sends; waits until the line has taken all of it.
    void write(const QByteArray &bytes);
    // As much of `bytes` as the line takes now, without waiting.
    qsizetype writeSome(const QByteArray &bytes);

    // The line settings the device side was given (on a device: as the
    // driver holds them for this process's own open descriptor of it).
    termios lineSettings() const;
    // Gives the device side these settings, as another program would have
    // (a pseudo-terminal's).
    void setLineSettings(const termios &settings);

    // Pulls the board off the line: the device side sees a hang-up.
    void hangUp();

private:
    QByteArray takeWaiting();
    void waitBriefly();
    void openPseudoTerminal();
    void openDevice();
    void ask(const QByteArray &request) const;
    void plug(bool on);
    static void readAway(std::initializer_list<int> fds);

    int m_board = -1;
    QString m_devicePath;
    bool m_onDevice = false;
    bool m_canHangUp = true;
    bool m_canStopReading = true;
    bool m_pulled = false;
    QString m_control;
    QString m_authorized;
};

// Skips the case unless the board can do `what`.
#define REQUIRE_BOARD(board, what)                                                                 \
    do {                                                                                           \
        if (!(board).can(what))                                                                    \
            QSKIP(TestBoard::lacking(what));                                                       \
    } while (false)

// Fills the line to a board that reads nothing, and then the component's own
// queue to the brim, until nothing has moved for 200 ms; returns what was
// queued. The component's queue is full afterwards unless the test failed.
QByteArray fillTransmitQueue(TVaComm &comm);
