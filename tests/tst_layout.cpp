// The console window as it starts and as it is laid out, and its log, with
// no port to open: these need no board and run on every platform.
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "support/mapresolver.h"
#include "support/windowcontrols.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

// Checks the main window with QtTest: how it starts, where its controls sit, whether their texts
// fit, the tab order, resizing, and what the log shows after clicks. init() builds and shows a
// fresh form before a test function or data row runs and cleanup() deletes it after, so no state
// passes from one case to the next. The tests reach widgets by object name through control(), so
// renaming one in the form breaks them here. Two data-driven pairs, controls and
// clearingEmptiesTheLog, take their rows from the _data slot of the same name.
class LayoutTest : public QObject
{
    Q_OBJECT

private:
    // Owned by the fixture and valid only between init() and cleanup(); the helpers below use it,
    // so they must not be called from initTestCase().
    TForm1 *form = nullptr;

    // T is the widget class the caller needs, plain QWidget by default, which is enough for
    // geometry, tooltips and clicks.
    template <typename T = QWidget>
    T *control(const char *name)
    {
        return windowControl<T>(form, name);
    }

    TrafficLogView *log() { return control<TrafficLogView>("mmo1"); }
    QStringList logLines() { return logLinesOf(form); }

    // Clicks the middle of the widget. The events are delivered before this returns, so a test can
    // read the log on its next line.
    void click(const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); }

private slots:
    // Runs once, after QTEST_MAIN has made the application object and before the first form
    // exists.
    void initTestCase() { initializeApplication(); }

    void init()
    {
        // No port at all: whatever a test clicks, nothing is opened.
        form = new TForm1(std::make_unique<MapResolver>(QHash<QString, QString>{}));
        form->show();
        // Geometry and fonts are read only after the window is really on screen, when its layout
        // has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    void cleanup() { delete form; }

    // ---- the window as it starts ----

    void windowAtStart()
    {
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QVERIFY(form->windowTitle().startsWith(
            QStringLiteral("Corvanti p/ Placa 19 Saídas à Relés, Version 1.0.0.0, By ")));
        // The height is the sum of the four stacked parts in controls_data(): 65 + 264 + 94 + 19 =
        // 442.
        QCOMPARE(form->size(), QSize(624, 442));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
        // pixelSize() is -1 for a font set in points, so this also requires the size to be given
        // in pixels.
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(log()->font().pixelSize(), 11);
        // The design's font wherever the system has it (Windows does), its
        // metric twin only where it has not.
        const QString windowFont = QFontInfo(form->font()).family();
        // QFontInfo reports the family really in use, not the one asked for, so a silent
        // substitution by the system fails here.
        QCOMPARE(windowFont, QFontDatabase::hasFamily("MS Sans Serif") ? QStringLiteral("MS Sans Serif")
                                                                       : QStringLiteral("Liberation Sans"));
        const QString logFont = QFontInfo(log()->font()).family(); // Courier New, or its twin
        QVERIFY2(logFont == "Courier New" || logFont == "Liberation Mono", qPrintable(logFont));

        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        auto *timer = form->findChild<QTimer *>("tmr1");
        QVERIFY(timer && !timer->isActive());
        QCOMPARE(timer->interval(), 50);
        QCOMPARE(log()->text(), QString());
    }

    // One row per control. The row's name doubles as the object name that controls() looks up, and
    // the geometry is relative to the parent named in the row.
    void controls_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        const auto row = [](const char *name, const char *parent, QRect geometry, const char *text,
                            bool enabled = true) {
            // The values must be streamed in the order of the addColumn() calls above. The texts
            // hold accented letters, hence fromUtf8().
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
        // A child of the form, not of mmo1, though it lies over it: y 392 to 417 falls within the
        // log's 329 to 423.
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
            // A label designed 57 wide and 13 high may thus be 57 to 65 wide and 13 to 16 high.
            QVERIFY(widget->width() >= geometry.width() && widget->width() <= geometry.width() + 8);
            QVERIFY(widget->height() >= geometry.height() && widget->height() <= geometry.height() + 3);
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        QCOMPARE(widget->isEnabled(), enabled);
        // Stays null for a widget of none of the kinds below. Qt compares a null string equal to
        // an empty one, so such rows carry "" as their text.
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
        // Index 1 is "2400", the same choice the cbbTaxaDados row of controls_data() expects as
        // text.
        QCOMPARE(rates->currentIndex(), 1);
    }

    void relayBoxesAtStart()
    {
        // An entry of kManualRelays holds the relay's letter, the name of its logic box and the
        // name of its output box, in that order.
        for (int relay = 0; relay < kManualRelays.size(); ++relay) {
            const QString letter = kManualRelays[relay][0];
            const int column = relay / 8, line = relay % 8;
            auto *logic = control<QCheckBox>(kManualRelays[relay][1].toLatin1());
            auto *output = control<QCheckBox>(kManualRelays[relay][2].toLatin1());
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
        // The search is recursive and also finds the inner widgets Qt makes for itself, such as a
        // combo box's line edit.
        for (QWidget *widget : form->findChildren<QWidget *>()) {
            if (widget->objectName() != "CheckBox1" && widget->objectName() != "chk1")
                QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        }
    }

    void tabOrder()
    {
        const QStringList expected = designTabOrder();

        QStringList chain;
        QWidget *widget = control("cbbTaxaDados");
        // The focus chain is a ring that also holds widgets outside the design's list, so those
        // are passed over and a name counts once. The limit of 500 steps ends the walk when an
        // expected name is not in the ring; the comparison then fails instead of the loop running
        // on.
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
            // right() is the last pixel inside the rectangle, so in a box 89 wide it may be at
            // most 88.
            QVERIFY2(room.right() < box->width(), qPrintable(box->objectName()));
        }
        for (auto *label : form->findChildren<QLabel *>()) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->objectName()));
            QVERIFY2(label->fontMetrics().height() <= label->height(), qPrintable(label->objectName()));
        }
        for (auto *list : form->findChildren<QComboBox *>()) {
            for (int i = 0; i < list->count(); ++i) {
                // lineEdit() is null for a list that is not editable, so this loop relies on the
                // form's combo boxes all being editable.
                const int textWidth = list->lineEdit()->fontMetrics().horizontalAdvance(list->itemText(i));
                QVERIFY2(textWidth < list->lineEdit()->width(), qPrintable(list->itemText(i)));
            }
        }
        for (auto *button : form->findChildren<QPushButton *>()) {
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            // The 8 pixels are room for the frame: a button 75 wide may carry a text of up to 67.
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
        // grab() paints in device pixels, so the picture grows with the factor: 936 x 663 at 1.5,
        // 1248 x 884 at 2.
        QCOMPARE(picture.size(), (QSizeF(624, 442) * factor).toSize());
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->windowIcon().availableSizes().size(), 5);
    }

    void resizingGivesTheLogTheRest()
    {
        form->resize(900, 700);
        // The window system may apply a resize later, so this waits for it before the children are
        // measured.
        QTRY_COMPARE(form->size(), QSize(900, 700));
        QCOMPARE(control("pnl1")->geometry(), QRect(0, 0, 900, 65));
        QCOMPARE(control("pnl2")->geometry(), QRect(0, 65, 900, 264));
        // The log takes what the fixed parts leave: 700 - 329 - 19 = 352 high, against 94 at the
        // start.
        QCOMPARE(control("mmo1")->geometry(), QRect(0, 329, 900, 700 - 329 - 19));
        QCOMPARE(control("stat1")->geometry(), QRect(0, 700 - 19, 900, 19));
        // The button keeps its place and size and does not follow the right or bottom edge.
        QCOMPARE(control("btnClear")->geometry(), QRect(520, 392, 75, 25));
        QVERIFY(control<QStatusBar>("stat1")->isSizeGripEnabled());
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
        // A scroll area takes its mouse events through the viewport; sent to the view itself, the
        // double click would have no effect.
        if (doubleClick)
            QTest::mouseDClick(log()->viewport(), Qt::LeftButton);
        else
            click("btnClear");
        QCOMPARE(log()->text(), QString());
        click("btn2");
        // A new command must be the only line, so neither old text nor a blank first line may
        // survive the clearing. It also shows that a command is logged with no port open.
        QCOMPARE(logLines(), QStringList{"[>] @X"});
    }

    void theLogIsEditableAndScrollsToTheNewest()
    {
        QVERIFY(!log()->isReadOnly());
        for (int i = 0; i < 200; ++i)
            click("btn2");
        const QScrollBar *bar = log()->verticalScrollBar();
        // Without maximum() > 0, a log too short to scroll would pass with both values at 0.
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QCOMPARE(log()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(log()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Long lines break at any character to fit the width, which is why the log can do without
        // a horizontal bar.
        QCOMPARE(log()->wordWrapMode(), QTextOption::WrapAnywhere);
    }
};

// Makes the QApplication that the widgets need and runs the slots in the order they are declared.
// The moc file included after it is needed because a class with Q_OBJECT is defined in a .cpp.
QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
