// The console under abuse: floods of clicks, hostile replies, adapters pulled
// and plugged back, pasted megabytes. Nothing may be lost, reordered or
// duplicated, nothing may crash, and memory and error boxes stay bounded.
#include "console/codepage.h"
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "support/modalwatcher.h"
#include "support/processinfo.h"
#include "support/pseudoterminal.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Sanitizers keep freed memory in quarantine, so resident size says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// COM1 is whichever pseudo-terminal the test plugs in last.
class PluggableResolver : public PortResolver
{
public:
    explicit PluggableResolver(std::shared_ptr<QString> device)
        : m_device(std::move(device))
    {
    }
    std::optional<QString> devicePath(const QString &portName) const override
    {
        if (portName != QLatin1String("COM1") || m_device->isEmpty())
            return std::nullopt;
        return *m_device;
    }

private:
    std::shared_ptr<QString> m_device;
};

} // namespace

class RobustnessTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PseudoTerminal> board;
    std::shared_ptr<QString> pluggedDevice;
    std::unique_ptr<TForm1> form;

    template <typename T = QWidget>
    T *control(const char *name) { return form->findChild<T *>(QLatin1String(name)); }
    TrafficLogView *log() { return control<TrafficLogView>("mmo1"); }
    QStringList logLines() { return log()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    void plugIn()
    {
        board = std::make_unique<PseudoTerminal>();
        *pluggedDevice = board->devicePath();
    }
    void openPort()
    {
        control<QPushButton>("btnAbrir1")->click();
        QVERIFY(control<TVaComm>("vcm1")->isOpen());
    }

private slots:
    void initTestCase() { initializeApplication(); }

    void init()
    {
        pluggedDevice = std::make_shared<QString>();
        plugIn();
        form = std::make_unique<TForm1>(std::make_unique<PluggableResolver>(pluggedDevice));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form.reset();
        board.reset();
    }

    void rapidClicksArriveExactlyAsLogged()
    {
        openPort();
        QList<QAbstractButton *> targets;
        for (QCheckBox *box : form->findChildren<QCheckBox *>())
            targets.append(box);
        targets << control<QPushButton>("btn2") << control<QPushButton>("btn3");
        QCOMPARE(targets.size(), 40);

        QRandomGenerator random(1234);
        QByteArray onTheLine;
        for (int i = 0; i < 1000; ++i) {
            QTest::mouseClick(targets[random.bounded(int(targets.size()))], Qt::LeftButton);
            if (i % 50 == 0)
                onTheLine += board->read(0, 0); // keep the line moving, as a board would
        }
        onTheLine += board->readUntilQuiet();

        QByteArray logged;
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1 + 1000);
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(line.startsWith("[>] ") && line.size() == 6, qPrintable(line));
            logged += codepage::toBytes(line.mid(4));
        }
        QCOMPARE(onTheLine, logged);
    }

    void hostileRepliesAreShownLiterally_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("markup") << QByteArray("<b>bold</b> <a href='x'>link</a> &amp; &lt;");
        QTest::newRow("terminal escapes") << QByteArray("\x1b[2J\x1b[31mred\x1b]0;title\x07\x1b" "c");
        QTest::newRow("control bytes") << QByteArray("\x01\x02\x7f\x08\x0b\x0c\x1a");
        QTest::newRow("high bytes") << QByteArray("\x80\x81\x8d\x8f\x90\x9d\xa0\xad\xff");
        QTest::newRow("zero bytes") << QByteArray("a\0\0b", 4);
    }

    void hostileRepliesAreShownLiterally()
    {
        QFETCH(QByteArray, reply);
        openPort();
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 2);
        QTest::qWait(100);
        QCOMPARE(logLines().size(), 2);
        QString expected = "[<] " + codepage::fromBytes(reply);
        expected.replace(QChar(0), QChar(0x2400));
        QCOMPARE(logLines()[1], expected);
    }

    void aMegabyteBurstIsLoggedWholeWithinTheReceiveQueue()
    {
        openPort();
        auto *port = control<TVaComm>("vcm1")->findChild<QSerialPort *>();
        QByteArray sent;
        for (int i = 0; i < (1 << 20); ++i)
            sent.append(char('a' + i % 26));

        std::atomic<bool> done = false;
        std::thread writer([&] {
            board->write(sent); // waits whenever the line is full
            done = true;
        });
        qint64 mostWaiting = 0;
        const qint64 rssBefore = processinfo::residentKB();
        QElapsedTimer clock;
        clock.start();
        QString received;
        while (received.size() < sent.size() && clock.elapsed() < 60000) {
            QTest::qWait(20);
            mostWaiting = std::max(mostWaiting, port->bytesAvailable());
            const QStringList lines = logLines();
            received.clear();
            for (const QString &line : lines.mid(1))
                received += line.mid(4);
        }
        writer.join();
        QVERIFY(done);
        QVERIFY2(mostWaiting <= TVaComm::kReceiveQueueSize, QByteArray::number(mostWaiting));
        QCOMPARE(received.size(), sent.size());
        QVERIFY(received == QString::fromLatin1(sent));
        // The log holds the megabyte as text; nothing else piles up.
        const qint64 growthKB = processinfo::residentKB() - rssBefore;
        if (kResidentSizeIsMeaningful)
            QVERIFY2(growthKB < 32 * 1024, QByteArray::number(growthKB));
    }

    void pullingAndReplugging50Times()
    {
        const int descriptorsBefore = processinfo::openFileDescriptors();
        const qint64 rssBefore = processinfo::residentKB();
        ModalWatcher watcher;
        for (int pull = 1; pull <= 50; ++pull) {
            openPort();
            board->write("hi");
            board->hangUp();
            QTRY_COMPARE_WITH_TIMEOUT(logLines().count("Serial port close..."), pull, 3000);
            QVERIFY(control<QPushButton>("btnAbrir1")->isEnabled());
            plugIn();
        }
        QTest::qWait(200);
        QCOMPARE(logLines().count("Serial port open..."), 50);
        QCOMPARE(logLines().count("Serial port close..."), 50);
        QCOMPARE(watcher.boxes().size(), 0);
        QCOMPARE(processinfo::openFileDescriptors(), descriptorsBefore);
        const qint64 growthKB = processinfo::residentKB() - rssBefore;
        if (kResidentSizeIsMeaningful)
            QVERIFY2(growthKB < 8 * 1024, QByteArray::number(growthKB));
    }

    void aPastedMegabyte()
    {
        auto *line = control<QLineEdit>("edt1");
        line->setText(QString(1 << 20, 'p'));

        // Closed: logged like any command line.
        control<QPushButton>("btnSend")->click();
        QCOMPARE(logLines().size(), 1);
        QCOMPARE(logLines()[0].size(), 2 + (1 << 20));

        // Open: refused after the write time limit, nothing sent, nothing logged.
        openPort();
        ModalWatcher watcher;
        control<QPushButton>("btnSend")->click();
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Output buffer is full. Please check comm status."));
        QCOMPARE(logLines().size(), 2);
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void oneErrorBoxPerFault()
    {
        *pluggedDevice = QString(); // nothing plugged in
        ModalWatcher watcher;
        for (int i = 0; i < 3; ++i)
            control<QPushButton>("btnAbrir1")->click();
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 3);

        plugIn();
        openPort();
        control<QLineEdit>("edt1")->setText(QString(4000, 'e'));
        control<QPushButton>("btnSend")->click();
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 4);

        board->hangUp(); // a pulled adapter shows no box at all
        QTRY_COMPARE(logLines().count("Serial port close..."), 1);
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 4);
    }
};

QTEST_MAIN(RobustnessTest)
#include "tst_robustness.moc"
