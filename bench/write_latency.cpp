// Time from writing a two-byte command to both bytes being readable on the
// far side of a pseudo-terminal. Prints figures; asserts nothing.
#include "serial/tvacomm.h"
#include "support/pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

// Sends one command at a time and waits for it on the far side before the next, so writes never
// queue behind each other.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kWrites = 1000;

    PseudoTerminal board;
    TVaComm comm(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board.devicePath()}}));
    comm.open();

    std::vector<double> micros;
    micros.reserve(kWrites);
    QElapsedTimer clock;
    for (int i = 0; i < kWrites; ++i) {
        clock.start();
        comm.writeText("+A");
        const QByteArray got = board.read(2, 1000);
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
        // One bad exchange ends the program with status 1 and no figures, so printed quantiles
        // cover all 1000 writes.
        if (got != "+A") {
            std::fprintf(stderr, "write %d: board got %d bytes\n", i, int(got.size()));
            return 1;
        }
    }
    std::sort(micros.begin(), micros.end());
    // Needs the sorted order. The rank is cut, not rounded: 0.5 * 999 = 499.5 picks index 499.
    const auto at = [&](double q) { return micros[std::size_t(q * (micros.size() - 1))]; };
    std::printf("write to far side, %d writes of 2 bytes\n", kWrites);
    std::printf("  p50 %8.1f us\n  p99 %8.1f us\n  max %8.1f us\n", at(0.5), at(0.99), micros.back());
    // 20 bits at 2400 bit/s take 8.33 ms.
    std::printf("  wire time of 2 bytes at 2400 bit/s (10 bits a byte): %.2f ms\n", 2 * 10 * 1000.0 / 2400);
    return 0;
}
