// Which device each COM number opens where the system has no COM devices.
#include "serial/portresolver.h"

#include <QTest>

#ifdef Q_OS_LINUX
#include "support/fakesystem.h"
#include "support/openwatch.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#endif

// Checks how COM numbers turn into device paths, from the pure ordering of a given list, through
// the parsing of a COM name, to a resolver asked for whole names. Each function ending in _data
// fills a table, and the function of the same name without that ending runs once for each row. The
// Linux cases give the resolver the class and device folders of a FakeSystem, then use the real
// ones. Where an OpenWatch is set, it has to exist before the resolver is asked, because its
// record of touched names is what shows that no port was opened.
Q_DECLARE_METATYPE(ListedPort)

#ifdef Q_OS_LINUX
namespace {

// A machine with legacy UART slots, adapters, a CDC device, a board's own
// UART and the ttys that are no serial port.
const QList<FakeSystem::Tty> kMachine = {
    {"ttyS0", true, "4"},    {"ttyS1", true, "0"}, {"ttyUSB0", true, {}}, {"ttyUSB10", true, {}},
    {"ttyUSB2", true, {}},   {"ttyACM0", true, {}}, {"tty0", false, {}},  {"console", false, {}},
    {"ttyAMA0", true, {}},
};

} // namespace
#endif

class PortNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void numbering_data()
    {
        QTest::addColumn<QList<ListedPort>>("listed");
        QTest::addColumn<QStringList>("numbered");

        // The third field decides whether an entry may take a number, not the ttyS name: ttyS1 and
        // ttyS2 are legacy here, while uartS0 below is an ordinary port.
        const ListedPort legacyS1{"ttyS1", "/dev/ttyS1", true};
        const ListedPort legacyS2{"ttyS2", "/dev/ttyS2", true};
        const ListedPort uartS0{"ttyS0", "/dev/ttyS0", false};
        const ListedPort usb0{"ttyUSB0", "/dev/ttyUSB0", false};
        const ListedPort usb1{"ttyUSB1", "/dev/ttyUSB1", false};
        const ListedPort usb10{"ttyUSB10", "/dev/ttyUSB10", false};
        const ListedPort acm0{"ttyACM0", "/dev/ttyACM0", false};
        const ListedPort ama0{"ttyAMA0", "/dev/ttyAMA0", false};

        QTest::newRow("nothing") << QList<ListedPort>{} << QStringList{};
        QTest::newRow("only legacy entries") << QList<ListedPort>{legacyS1, legacyS2} << QStringList{};
        // Legacy entries are dropped without using up a number, so the adapter comes first in the
        // result although it stands second in the list.
        QTest::newRow("lone USB adapter beside legacy entries")
            << QList<ListedPort>{legacyS1, usb0, legacyS2} << QStringList{"/dev/ttyUSB0"};
        QTest::newRow("lone CDC device") << QList<ListedPort>{legacyS2, acm0} << QStringList{"/dev/ttyACM0"};
        // The input is shuffled on purpose. Six entries go in and five come out, since legacyS1 is
        // dropped, and a port's place in the result is its number less one.
        QTest::newRow("built-in first, then USB, then CDC, then the rest")
            << QList<ListedPort>{ama0, acm0, usb1, legacyS1, usb0, uartS0}
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyAMA0"};
        QTest::newRow("by number, not by spelling")
            << QList<ListedPort>{usb10, usb1, usb0}
            << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB10"};
    }

    void numbering()
    {
        QFETCH(QList<ListedPort>, listed);
        QFETCH(QStringList, numbered);
        QCOMPARE(numberedPorts(listed), numbered);
    }

    void comNumbers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number"); // -1: not a COM name
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("COM12") << "COM12" << 12;
        // Zero parses as a number. It is the resolver that refuses it, as
        // systemResolverRefusesWhatNamesNoPort() checks.
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("lower case") << "com3" << -1;
        // The whole name must fit: digits followed by anything else give no number, instead of the
        // 3 read so far.
        QTest::newRow("typed junk") << "COM3x" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("path") << "/dev/ttyS0" << -1;
    }

    void comNumbers()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        const std::optional<int> parsed = comPortNumber(name);
        // A missing number becomes -1, so one int column can hold both outcomes and 0 still counts
        // as parsed.
        QCOMPARE(parsed.value_or(-1), number);
    }

    void systemResolverRefusesWhatNamesNoPort()
    {
        // Refused before the system is asked, so no port is touched.
        const SystemPortResolver resolver;
        QVERIFY(!resolver.devicePath("COM0"));
        QVERIFY(!resolver.devicePath("COM-1"));
        QVERIFY(!resolver.devicePath("ttyS0"));
    }

#ifdef Q_OS_WIN
    // On Windows the name is the device, for any number.
    void windowsDevices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device"); // empty: refused
        QTest::newRow("COM1") << "COM1" << "COM1";
        QTest::newRow("COM9") << "COM9" << "COM9";
        QTest::newRow("COM10") << "COM10" << "COM10";
        QTest::newRow("COM12") << "COM12" << "COM12";
        QTest::newRow("COM255") << "COM255" << "COM255";
        // The device name is built from the parsed number, not copied from the input, so 03 comes
        // back as 3.
        QTest::newRow("leading zero") << "COM03" << "COM3";
        QTest::newRow("COM0") << "COM0" << "";
        QTest::newRow("COM256") << "COM256" << "COM256";
        QTest::newRow("COM4096") << "COM4096" << "COM4096";
        QTest::newRow("negative") << "COM-3" << "";
        QTest::newRow("not a COM name") << "LPT1" << "";
    }

    void windowsDevices()
    {
        QFETCH(QString, name);
        QFETCH(QString, device);
        QCOMPARE(SystemPortResolver().devicePath(name).value_or(QString()), device);
    }
#endif

#ifdef Q_OS_LINUX
    // Every COM number from sysfs, without opening anything in the device
    // folder to find out.
    void linuxDevices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device"); // in the device folder; empty: no such port
        QTest::newRow("COM1") << "COM1" << "ttyS0";
        QTest::newRow("COM2") << "COM2" << "ttyUSB0";
        // Compared as text, ttyUSB10 would come before ttyUSB2 and COM3 and COM4 would change
        // places.
        QTest::newRow("COM3") << "COM3" << "ttyUSB2";
        QTest::newRow("COM4") << "COM4" << "ttyUSB10";
        QTest::newRow("COM5") << "COM5" << "ttyACM0";
        QTest::newRow("COM6") << "COM6" << "ttyAMA0";
        QTest::newRow("COM7, past the last") << "COM7" << "";
        QTest::newRow("COM12") << "COM12" << "";
        QTest::newRow("COM0") << "COM0" << "";
        QTest::newRow("not a COM name") << "ttyS0" << "";
    }

    void linuxDevices()
    {
        QFETCH(QString, name);
        QFETCH(QString, device);
        const FakeSystem machine(kMachine);
        QVERIFY(machine.isValid());
        // Set up after the machine's nodes are made and before the resolver runs, so that it
        // records the resolver's doing alone.
        OpenWatch devices(machine.deviceFolder());
        QVERIFY(devices.isValid());

        const SystemPortResolver resolver(machine.classFolder(), machine.deviceFolder());
        const QString expected = device.isEmpty() ? QString() : QDir(machine.deviceFolder()).filePath(device);
        QCOMPARE(resolver.devicePath(name).value_or(QString()), expected);
        QCOMPARE(devices.touched(), QStringList());
    }

    void linuxListing()
    {
        const FakeSystem machine(kMachine);
        QVERIFY(machine.isValid());
        const SystemPortResolver resolver(machine.classFolder(), machine.deviceFolder());
        QStringList listed;
        for (const ListedPort &port : resolver.listedPorts()) {
            QCOMPARE(port.systemLocation, QDir(machine.deviceFolder()).filePath(port.name));
            listed << port.name + (port.legacy ? " (legacy)" : "");
        }
        // The listing promises no order, so it is sorted as text here, which puts ttyUSB10 before
        // ttyUSB2. ttyS1 is listed with its mark although it takes no number.
        listed.sort();
        // Virtual consoles and the console have no hardware; ttyS1 no UART.
        QCOMPARE(listed, QStringList({"ttyACM0", "ttyAMA0", "ttyS0", "ttyS1 (legacy)", "ttyUSB0", "ttyUSB10",
                                      "ttyUSB2"}));
    }

    // Each call lists the ports as they are then: an adapter plugged in
    // takes its place in the numbering at once, and leaves it when pulled.
    void linuxListingIsTakenAtEachCall()
    {
        FakeSystem machine({{"ttyS0", true, "4"}, {"ttyUSB2", true, {}}});
        QVERIFY(machine.isValid());
        // One resolver serves all the steps below, so a listing kept from its construction or from
        // an earlier call would show up as a wrong answer.
        const SystemPortResolver resolver(machine.classFolder(), machine.deviceFolder());
        const QDir devices(machine.deviceFolder());
        QCOMPARE(resolver.devicePath("COM2"), devices.filePath("ttyUSB2"));
        QCOMPARE(resolver.devicePath("COM3"), std::nullopt);

        // ttyUSB1 sorts between ttyS0 and ttyUSB2, so it becomes COM2 and pushes ttyUSB2 from COM2
        // to COM3.
        QVERIFY(machine.add({"ttyUSB1", true, {}}));
        QCOMPARE(resolver.devicePath("COM2"), devices.filePath("ttyUSB1"));
        QCOMPARE(resolver.devicePath("COM3"), devices.filePath("ttyUSB2"));

        // Taking the entry out of the class folder is enough to unplug the adapter; nothing is
        // done to the device folder here.
        QVERIFY(QFile::remove(QDir(machine.classFolder()).filePath("ttyUSB1")));
        QCOMPARE(resolver.devicePath("COM2"), devices.filePath("ttyUSB2"));
        QCOMPARE(resolver.devicePath("COM3"), std::nullopt);
    }

    // The machine's own listing, watched from outside: resolving every COM
    // number that "Abrir" may ask for opens and reads no serial device.
    void linuxListingOpensNoDevice()
    {
        OpenWatch devices(QStringLiteral("/dev"));
        QVERIFY(devices.isValid());
        {
            // The watch sees what is opened there.
            QFile null(QStringLiteral("/dev/null"));
            // Without this check, a watch that saw nothing at all would also give the empty list
            // expected at the end.
            QVERIFY(null.open(QIODevice::ReadOnly));
        }
        QVERIFY(devices.touched().contains(QStringLiteral("null")));

        const SystemPortResolver resolver;
        QStringList serialNames;
        for (const ListedPort &port : resolver.listedPorts())
            serialNames << port.name;
        // The answers are dropped because they depend on the machine; only what the calls touch
        // matters.
        for (int number = 1; number <= 12; ++number)
            resolver.devicePath(QStringLiteral("COM%1").arg(number));

        // Added to the listed names so that a serial node the resolver does not list counts too.
        // Other names in /dev, such as null above, are left out.
        static const QRegularExpression serialPattern(QStringLiteral("^tty(S|USB|ACM|AMA|XRUSB|MFD|O)\\d+$"));
        QStringList opened;
        for (const QString &name : devices.touched())
            if (serialNames.contains(name) || serialPattern.match(name).hasMatch())
                opened << name;
        QCOMPARE(opened, QStringList());
    }
#endif
};

QTEST_GUILESS_MAIN(PortNamesTest)
#include "tst_portnames.moc"
