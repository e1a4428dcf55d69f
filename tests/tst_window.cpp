// The console window driven as a user would, with pseudo-terminals standing
// in for boards on COM1 and COM3.
#include "console/codepage.h"
#include "console/logentry.h"
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "support/modalwatcher.h"
#include "support/pseudoterminal.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPort>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

namespace {

// The relays as the board's manual names them: letter, logic box, output box.
const QList<QStringList> kRelays = {
    {"A", "chk1", "CheckBox1"}, {"B", "chk17", "chk2"},  {"C", "chk18", "chk3"},  {"D", "chk19", "chk4"},
    {"E", "chk20", "chk5"},     {"F", "chk21", "chk6"},  {"G", "chk25", "chk7"},  {"H", "chk26", "chk8"},
    {"I", "chk34", "chk16"},    {"J", "chk33", "chk15"}, {"K", "chk32", "chk14"}, {"L", "chk31", "chk13"},
    {"M", "chk30", "chk12"},    {"N", "chk29", "chk11"}, {"O", "chk28", "chk10"}, {"P", "chk27", "chk9"},
    {"Q", "chk35", "chk24"},    {"R", "chk36", "chk23"}, {"S", "chk37", "chk22"},
};

const QString kOutputBufferFull = QStringLiteral("Output buffer is full. Please check comm status.");

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private:
    PseudoTerminal *board = nullptr;  // COM1
    PseudoTerminal *board3 = nullptr; // COM3
    TForm1 *form = nullptr;

    template <typename T = QWidget>
    T *control(const char *name)
    {
        T *found = form->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    TrafficLogView *log() { return control<TrafficLogView>("mmo1"); }
    QStringList logLines()
    {
        const QString text = log()->text();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QString lastLogLine() { return logLines().value(logLines().size() - 1); }

    void click(const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); }
    void openPort()
    {
        click("btnAbrir1");
        QVERIFY(control<TVaComm>("vcm1")->isOpen());
    }

    // Fills the line to the board, which reads nothing, and then the
    // component's own queue to the brim, until nothing moves for 200 ms.
    void fillTransmitQueue()
    {
        auto *comm = control<TVaComm>("vcm1");
        auto *port = comm->findChild<QSerialPort *>();
        int stillRounds = 0;
        for (int round = 0; round < 500 && stillRounds < 10; ++round) {
            const qint64 room = TVaComm::kTransmitQueueSize - port->bytesToWrite();
            if (room > 0)
                comm->writeText(QByteArray(int(room), 'f'));
            QTest::qWait(20);
            stillRounds = port->bytesToWrite() == TVaComm::kTransmitQueueSize ? stillRounds + 1 : 0;
        }
        QCOMPARE(port->bytesToWrite(), TVaComm::kTransmitQueueSize);
    }

private slots:
    void initTestCase() { initializeApplication(); }

    void init()
    {
        board = new PseudoTerminal;
        board3 = new PseudoTerminal;
        form = new TForm1(std::make_unique<MapResolver>(QHash<QString, QString>{
            {"COM1", board->devicePath()}, {"COM3", board3->devicePath()}}));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    void cleanup()
    {
        delete form;
        delete board;
        delete board3;
    }

    // ---- the window as it starts ----

    void windowAtStart()
    {
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QVERIFY(form->windowTitle().startsWith(
            QStringLiteral("Corvanti p/ Placa 19 Saídas à Relés, Version 1.0.0.0, By ")));
        QCOMPARE(form->size(), QSize(624, 442));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(log()->font().pixelSize(), 11);
        // The design's fonts, or their metric twins where the system lacks them.
        const QString windowFont = QFontInfo(form->font()).family();
        QVERIFY2(windowFont == "MS Sans Serif" || windowFont == "Liberation Sans", qPrintable(windowFont));
        const QString logFont = QFontInfo(log()->font()).family();
        QVERIFY2(logFont == "Courier New" || logFont == "Liberation Mono", qPrintable(logFont));

        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        auto *timer = form->findChild<QTimer *>("tmr1");
        QVERIFY(timer && !timer->isActive());
        QCOMPARE(timer->interval(), 50);
        QCOMPARE(log()->text(), QString());
        QCOMPARE(board->readUntilQuiet(100), QByteArray());
    }

    void controls_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        const auto row = [](const char *name, const char *parent, QRect geometry, const char *text,
                            bool enabled = true) {
            QTest::newRow(name) << QString(parent) << geometry << QString::fromUtf8(text) << enabled;
        };
        row("pnl1", "Form1", {0, 0, 624, 65}, "");
        row("lblPortaSerial", "pnl1", {8, 10, 57, 13}, "Porta Serial:");
        row("cbbPortaSerial", "pnl1", {7, 26, 70, 21}, "COM1");
        row("lblTaxaDados", "pnl1", {88, 10, 74, 13}, "Taxa de dados:", false);
        row("cbbTaxaDados", "pnl1", {86, 26, 70, 21}, "2400", false);
        row("btnAbrir1", "pnl1", {536, 6, 75, 25}, "Abrir");
        row("btnFechar1", "pnl1", {536, 31, 75, 25}, "fechar", false);
        row("pnl2", "Form1", {0, 65, 624, 264}, "");
        row("lbl4", "pnl2", {8, 8, 91, 13}, "Linha de comando:");
        row("edt1", "pnl2", {8, 26, 521, 21}, "");
        row("btnSend", "pnl2", {536, 23, 75, 25}, "Enviar");
        row("bvl1", "pnl2", {8, 56, 601, 9}, "");
        row("bvl2", "pnl2", {8, 200, 601, 9}, "");
        row("btn2", "pnl2", {8, 208, 601, 25}, "Retorna memória dos relés aos valores de fábrica");
        row("btn3", "pnl2", {8, 232, 601, 25}, "Reinicializa a placa de relés");
        row("mmo1", "Form1", {0, 329, 624, 94}, "");
        row("btnClear", "Form1", {520, 392, 75, 25}, "Limpar");
        row("stat1", "Form1", {0, 423, 624, 19}, "");
    }

    void controls()
    {
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QWidget *widget = control(QTest::currentDataTag());
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        if (qobject_cast<QLabel *>(widget)) {
            // Labels size themselves to their text in the font at hand.
            QCOMPARE(widget->pos(), geometry.topLeft());
            QVERIFY(widget->width() >= geometry.width() && widget->width() <= geometry.width() + 8);
            QVERIFY(widget->height() >= geometry.height() && widget->height() <= geometry.height() + 3);
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        QCOMPARE(widget->isEnabled(), enabled);
        QString shown;
        if (auto *label = qobject_cast<QLabel *>(widget))
            shown = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            shown = button->text();
        else if (auto *list = qobject_cast<QComboBox *>(widget))
            shown = list->currentText();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            shown = edit->text();
        QCOMPARE(shown, text);
    }

    void listsOfferPortsAndRates()
    {
        auto *ports = control<QComboBox>("cbbPortaSerial");
        QCOMPARE(ports->count(), 12);
        QCOMPARE(ports->itemText(0), QStringLiteral("COM1"));
        QCOMPARE(ports->itemText(11), QStringLiteral("COM12"));
        QVERIFY(ports->isEditable());
        auto *rates = control<QComboBox>("cbbTaxaDados");
        QStringList entries;
        for (int i = 0; i < rates->count(); ++i)
            entries.append(rates->itemText(i));
        QCOMPARE(entries, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                       "230400", "460800", "921600"}));
        QCOMPARE(rates->currentIndex(), 1);
    }

    void relayBoxesAtStart()
    {
        for (int relay = 0; relay < kRelays.size(); ++relay) {
            const QString letter = kRelays[relay][0];
            const int column = relay / 8, line = relay % 8;
            auto *logic = control<QCheckBox>(kRelays[relay][1].toLatin1());
            auto *output = control<QCheckBox>(kRelays[relay][2].toLatin1());
            QCOMPARE(logic->text(), QStringLiteral("Lógica Relé ") + letter);
            QCOMPARE(output->text(), QStringLiteral("Estado Relé ") + letter);
            QCOMPARE(logic->geometry(), QRect(8 + 96 * column, 64 + 16 * line, letter == "H" ? 105 : 89, 17));
            QCOMPARE(output->geometry(), QRect(328 + 96 * column, 64 + 16 * line, 89, 17));
            QCOMPARE(logic->parentWidget()->objectName(), QStringLiteral("pnl2"));
            QVERIFY(logic->isChecked());
            QVERIFY(!output->isChecked());
            QVERIFY(!logic->isTristate() && !output->isTristate());
        }
    }

    void onlyRelayAHasHints()
    {
        QCOMPARE(control("CheckBox1")->toolTip(),
                 QStringLiteral("marcado = relé ligado, desmarcado = relé desligado"));
        QCOMPARE(control("chk1")->toolTip(),
                 QStringLiteral("marcado = lógica positiva, desmarcado = lógica negativa"));
        for (QWidget *widget : form->findChildren<QWidget *>()) {
            if (widget->objectName() != "CheckBox1" && widget->objectName() != "chk1")
                QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        }
    }

    void tabOrder()
    {
        QStringList expected = {"cbbTaxaDados", "btnAbrir1", "btnFechar1", "cbbPortaSerial", "edt1", "btnSend"};
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 22, 23, 24})
            expected.append(n == 1 ? QStringLiteral("CheckBox1") : QStringLiteral("chk%1").arg(n));
        for (int n : {1, 17, 18, 19, 20, 21, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37})
            expected.append(QStringLiteral("chk%1").arg(n));
        expected += {"btn2", "btn3", "mmo1", "btnClear"};

        QStringList chain;
        QWidget *widget = control("cbbTaxaDados");
        for (int steps = 0; steps < 500 && chain.size() < expected.size(); ++steps) {
            if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName()))
                chain.append(widget->objectName());
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(chain, expected);
    }

    void textsFitTheirControls()
    {
        // The text must fit the room the style leaves beside the box.
        for (auto *box : form->findChildren<QCheckBox *>()) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            QVERIFY2(box->fontMetrics().horizontalAdvance(box->text()) <= room.width(), qPrintable(box->objectName()));
            QVERIFY2(room.right() < box->width(), qPrintable(box->objectName()));
        }
        for (auto *label : form->findChildren<QLabel *>()) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->objectName()));
            QVERIFY2(label->fontMetrics().height() <= label->height(), qPrintable(label->objectName()));
        }
        for (auto *list : form->findChildren<QComboBox *>()) {
            for (int i = 0; i < list->count(); ++i) {
                const int textWidth = list->lineEdit()->fontMetrics().horizontalAdvance(list->itemText(i));
                QVERIFY2(textWidth < list->lineEdit()->width(), qPrintable(list->itemText(i)));
            }
        }
        for (auto *button : form->findChildren<QPushButton *>()) {
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(textWidth + 8 <= button->width(), qPrintable(button->objectName()));
        }
    }

    void scaledToTheScreen()
    {
        // Run at QT_SCALE_FACTOR 1.5 and 2 as well: every test of the layout
        // above then checks the same logical geometry on a denser screen.
        const qreal factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                 ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                 : 1.0;
        QCOMPARE(form->devicePixelRatioF(), factor);
        const QImage picture = form->grab().toImage();
        QCOMPARE(picture.size(), (QSizeF(624, 442) * factor).toSize());
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->windowIcon().availableSizes().size(), 5);
    }

    void resizingGivesTheLogTheRest()
    {
        form->resize(900, 700);
        QTRY_COMPARE(form->size(), QSize(900, 700));
        QCOMPARE(control("pnl1")->geometry(), QRect(0, 0, 900, 65));
        QCOMPARE(control("pnl2")->geometry(), QRect(0, 65, 900, 264));
        QCOMPARE(control("mmo1")->geometry(), QRect(0, 329, 900, 700 - 329 - 19));
        QCOMPARE(control("stat1")->geometry(), QRect(0, 700 - 19, 900, 19));
        QCOMPARE(control("btnClear")->geometry(), QRect(520, 392, 75, 25));
        QVERIFY(control<QStatusBar>("stat1")->isSizeGripEnabled());
    }

    // ---- opening and closing ----

    void openAndCloseSwapTheButtons()
    {
        openPort();
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
        QVERIFY(!control("btnAbrir1")->isEnabled());
        QVERIFY(control("btnFechar1")->isEnabled());
        QVERIFY(control("cbbPortaSerial")->isEnabled());

        click("btnFechar1");
        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        QCOMPARE(logLines(), QStringList({"Serial port open...", "Serial port close..."}));
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());

        click("btnFechar1"); // disabled: nothing happens
        QCOMPARE(logLines().size(), 2);
    }

    void theChosenPortIsOpened()
    {
        control<QComboBox>("cbbPortaSerial")->setCurrentIndex(2);
        openPort();
        click("CheckBox1");
        QCOMPARE(board3->read(2), QByteArray("+A"));
        QCOMPARE(board->readUntilQuiet(100), QByteArray());
    }

    void portsThatCannotOpen_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::newRow("COM12, not there") << 11 << QString();
        QTest::newRow("text typed over the list") << 0 << QStringLiteral("COM3x");
        QTest::newRow("a port typed by name") << 0 << QStringLiteral("COM3");
    }

    void portsThatCannotOpen()
    {
        QFETCH(int, index);
        QFETCH(QString, typed);
        auto *ports = control<QComboBox>("cbbPortaSerial");
        ports->setCurrentIndex(index);
        if (!typed.isEmpty()) {
            ports->lineEdit()->selectAll();
            QTest::keyClicks(ports->lineEdit(), typed);
        }
        ModalWatcher watcher;
        click("btnAbrir1");
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].caption, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Serial Port not find"));
        QCOMPARE(watcher.boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());
        QCOMPARE(log()->text(), QString());
    }

    void aPortHeldElsewhereCannotOpen()
    {
        TVaComm other(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board->devicePath()}}));
        other.open();
        ModalWatcher watcher;
        click("btnAbrir1");
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Serial Port not find"));
    }

    // ---- commands ----

    void relayBoxes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        for (const QStringList &relay : kRelays) {
            QTest::addRow("%s logic", qPrintable(relay[1])) << relay[1] << "0" + relay[0] << "1" + relay[0];
            QTest::addRow("%s output", qPrintable(relay[2])) << relay[2] << "+" + relay[0] << "-" + relay[0];
        }
    }

    void relayBoxes()
    {
        QFETCH(QString, box);
        QFETCH(QString, first);
        QFETCH(QString, second);
        openPort();
        auto *checkBox = control<QCheckBox>(box.toLatin1());
        const bool wasChecked = checkBox->isChecked();

        QTest::mouseClick(checkBox, Qt::LeftButton);
        QCOMPARE(checkBox->isChecked(), !wasChecked);
        QCOMPARE(board->read(2), first.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + first);

        // The keyboard toggles it back just the same.
        checkBox->setFocus();
        QTest::keyClick(checkBox, Qt::Key_Space);
        QCOMPARE(checkBox->isChecked(), wasChecked);
        QCOMPARE(board->readUntilQuiet(), second.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + second);
    }

    void theBoxAtLeft424Top64SendsRelayI()
    {
        openPort();
        QWidget *panel = control("pnl2");
        QWidget *box = panel->childAt(424 + 5, 64 + 8);
        QVERIFY(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(board->read(2), QByteArray("+I"));
    }

    void boardButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        QTest::newRow("btn2") << "btn2" << "@X";
        QTest::newRow("btn3") << "btn3" << "@Z";
    }

    void boardButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, command);
        openPort();
        click(button.toLatin1());
        QCOMPARE(board->readUntilQuiet(), command.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + command);
        for (const QStringList &relay : kRelays) {
            QVERIFY(control<QCheckBox>(relay[1].toLatin1())->isChecked());
            QVERIFY(!control<QCheckBox>(relay[2].toLatin1())->isChecked());
        }
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("two commands run together") << "+A-A" << QByteArray("+A-A");
        QTest::newRow("accents") << "ação€" << QByteArray("a\xE7\xE3o\x80");
        QTest::newRow("no such character") << "中" << QByteArray("?");
    }

    void commandLine()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, bytes);
        openPort();
        auto *line = control<QLineEdit>("edt1");
        line->setFocus();
        line->insert(typed); // as typed: QTest types Latin-1 only
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(board->readUntilQuiet(), bytes);
        QCOMPARE(lastLogLine(), "> " + typed);
        QCOMPARE(line->text(), typed); // kept, so Enter sends it again

        QTest::keyClick(line, Qt::Key_Enter);
        click("btnSend");
        QCOMPARE(board->readUntilQuiet(), bytes + bytes);
        QCOMPARE(logLines().size(), 4);
        QCOMPARE(lastLogLine(), "> " + typed);
    }

    void commandsAreLoggedWhileClosed()
    {
        click("CheckBox1");
        click("btn3");
        control<QLineEdit>("edt1")->setText(QString(1 << 20, 'z'));
        click("btnSend");
        QCOMPARE(logLines().mid(0, 2), QStringList({"[>] +A", "[>] @Z"}));
        QCOMPARE(logLines().size(), 3);
        QCOMPARE(lastLogLine().size(), 2 + (1 << 20));
        openPort();
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void entriesKeepTheirOrder()
    {
        openPort();
        click("CheckBox1");
        control<QLineEdit>("edt1")->setText("x");
        click("btnSend");
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[>] +A", "> x"}));
    }

    // ---- a full output queue ----

    void anOverlongCommandLineFailsWithTheDefaultErrorDisplay()
    {
        openPort();
        control<QLineEdit>("edt1")->setText(QString(3000, 'x'));
        ModalWatcher watcher;
        QElapsedTimer clock;
        clock.start();
        click("btnSend");
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].caption, QStringLiteral("Corvanti"));
        QCOMPARE(watcher.boxes()[0].text, kOutputBufferFull);
        QCOMPARE(watcher.boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void repliesAreLoggedWhileAnErrorBoxShows()
    {
        openPort();
        control<QLineEdit>("edt1")->setText(QString(3000, 'x'));
        ModalWatcher watcher(400, [this] { board->write("ok"); });
        click("btnSend");
        QCOMPARE(watcher.boxes().size(), 1);
        // The box has gone by now; the reply was logged while it showed.
        QCOMPARE(lastLogLine(), QStringLiteral("[<] ok"));
    }

    void aRelayBoxThatCouldNotSendShowsWhatTheBoardHas()
    {
        openPort();
        fillTransmitQueue();
        auto *box = control<QCheckBox>("CheckBox1");
        ModalWatcher watcher;
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, kOutputBufferFull);
        QVERIFY(!box->isChecked());
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
    }

    // ---- replies ----

    void aReplyInOneGoIsOneEntry()
    {
        openPort();
        board->write("abc");
        QTRY_COMPARE(lastLogLine(), QStringLiteral("[<] abc"));
        QTest::qWait(200);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] abc"}));
    }

    void bytesCloserThanTheGapAreOneEntry()
    {
        openPort();
        // Well inside the 50 ms gap, so a busy machine does not split the burst.
        QByteArray sent;
        QTimer drip;
        drip.setTimerType(Qt::PreciseTimer);
        connect(&drip, &QTimer::timeout, this, [&] {
            const char byte = char('a' + sent.size() % 26);
            sent.append(byte);
            board->write(QByteArray(1, byte));
            if (sent.size() == 50)
                drip.stop();
        });
        drip.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!drip.isActive(), 5000);
        QTRY_COMPARE(logLines().size(), 2);
        QTest::qWait(200);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] " + QString::fromLatin1(sent)}));
    }

    void aPauseSplitsTheReply()
    {
        openPort();
        board->write("one");
        QTest::qWait(200);
        board->write("two");
        QTRY_COMPARE(logLines().size(), 3);
        QTest::qWait(200);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] one", "[<] two"}));
    }

    void theBurstEndsAboutFiftyMillisecondsAfterItsLastByte()
    {
        openPort();
        QElapsedTimer clock;
        board->write("k");
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), 2, 2000);
        QVERIFY2(clock.elapsed() >= 45, QByteArray::number(clock.elapsed()));
    }

    void closingInsideTheGapLogsAnEmptyReply()
    {
        openPort();
        board->write("x");
        QTRY_VERIFY(form->findChild<QTimer *>("tmr1")->isActive());
        click("btnFechar1");
        QTRY_COMPARE(logLines().size(), 3);
        QTest::qWait(100);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "Serial port close...", "[<] "}));
    }

    void repliesAreShownLiterally()
    {
        openPort();
        QByteArray reply("<b>x</b>&amp;\r\nnext");
        reply.append('\0');
        reply.append("end\x1b[2J");
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 3);
        QCOMPARE(logLines()[1], QStringLiteral("[<] <b>x</b>&amp;"));
        QCOMPARE(logLines()[2], QStringLiteral("next") + QChar(0x2400) + QStringLiteral("end\x1b[2J"));

        // The next entry still begins on a line of its own.
        click("btn2");
        QCOMPARE(lastLogLine(), QStringLiteral("[>] @X"));
    }

    void aReplyEndingInACarriageReturnKeepsItsLineBreak()
    {
        openPort();
        board->write("OK\r");
        QTRY_COMPARE(logLines().value(1), QStringLiteral("[<] OK"));
        click("btn2");
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] OK", "", "[>] @X"}));
    }

    void highBytesShowAsTheirCharacters()
    {
        openPort();
        QByteArray reply;
        for (int b = 0x20; b < 0x100; ++b)
            if (b != 0x7F)
                reply.append(char(b));
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 2);
        QCOMPARE(lastLogLine(), "[<] " + codepage::fromBytes(reply));
    }

    void thePortGoingAwayClosesIt()
    {
        openPort();
        board->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(logLines().value(1), QStringLiteral("Serial port close..."), 3000);
        QTest::qWait(300);
        QCOMPARE(logLines().count("Serial port close..."), 1);
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());
    }

    // ---- the log ----

    void clearingEmptiesTheLog_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Limpar") << false;
        QTest::newRow("double click") << true;
    }

    void clearingEmptiesTheLog()
    {
        QFETCH(bool, doubleClick);
        click("CheckBox1");
        click("chk2");
        if (doubleClick)
            QTest::mouseDClick(log()->viewport(), Qt::LeftButton);
        else
            click("btnClear");
        QCOMPARE(log()->text(), QString());
        click("btn2");
        QCOMPARE(logLines(), QStringList{"[>] @X"});
    }

    void theLogIsEditableAndScrollsToTheNewest()
    {
        QVERIFY(!log()->isReadOnly());
        for (int i = 0; i < 200; ++i)
            click("btn2");
        const QScrollBar *bar = log()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QCOMPARE(log()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(log()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(log()->wordWrapMode(), QTextOption::WrapAnywhere);
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
