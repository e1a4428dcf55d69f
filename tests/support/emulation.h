#pragma once

#include <QString>
#include <QTest>

// The emulator running this test, or empty on real hardware. The ARM
// builds' emulator (qemu-user) sets the variable for the programs it runs;
// nothing else does, so a case skipped under emulation still runs on every
// real machine.
inline QString testEmulator()
{
    return qEnvironmentVariable("CORVANTI_TEST_EMULATOR");
}

// Skips the current case (or data row) when emulated, for what the emulator
// cannot carry; `reason` says what.
#define SKIP_UNDER_EMULATOR(reason)                                                                    \
    do {                                                                                               \
        if (const QString emulator = testEmulator(); !emulator.isEmpty())                             \
            QSKIP(qPrintable(QStringLiteral("under %1: %2").arg(emulator, QStringLiteral(reason)))); \
    } while (false)
