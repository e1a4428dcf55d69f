// Which device each COM number opens where the system has no COM devices.
#include "serial/portresolver.h"

#include <QTest>

Q_DECLARE_METATYPE(ListedPort)

class PortNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void numbering_data()
    {
        QTest::addColumn<QList<ListedPort>>("listed");
        QTest::addColumn<QStringList>("numbered");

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
        QTest::newRow("lone USB adapter beside legacy entries")
            << QList<ListedPort>{legacyS1, usb0, legacyS2} << QStringList{"/dev/ttyUSB0"};
        QTest::newRow("lone CDC device") << QList<ListedPort>{legacyS2, acm0} << QStringList{"/dev/ttyACM0"};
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
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("lower case") << "com3" << -1;
        QTest::newRow("typed junk") << "COM3x" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("path") << "/dev/ttyS0" << -1;
    }

    void comNumbers()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        const std::optional<int> parsed = comPortNumber(name);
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
    // On Windows the name is the device; only what Windows can number passes.
    void windowsDevices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("device"); // empty: refused
        QTest::newRow("COM1") << "COM1" << "COM1";
        QTest::newRow("COM9") << "COM9" << "COM9";
        QTest::newRow("COM10") << "COM10" << "COM10";
        QTest::newRow("COM12") << "COM12" << "COM12";
        QTest::newRow("COM255") << "COM255" << "COM255";
        QTest::newRow("leading zero") << "COM03" << "COM3";
        QTest::newRow("COM0") << "COM0" << "";
        QTest::newRow("COM256") << "COM256" << "";
        QTest::newRow("huge") << "COM999999999" << "";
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
};

QTEST_GUILESS_MAIN(PortNamesTest)
#include "tst_portnames.moc"
