// The window as assistive technology and the keyboard alone meet it: names,
// roles and label relations through Qt's accessibility interfaces, the
// accessible actions of the controls, and every function driven by key
// events only. Where the platform has pseudo-terminals a board on COM1 shows
// the bytes on the line; elsewhere the log and the boxes tell what happened.
#include "console/trafficlog.h"
#include "support/mapresolver.h"
#include "support/modalwatcher.h"
#include "support/windowcontrols.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#ifdef Q_OS_UNIX
#include "serial/tvacomm.h"
#include "support/testboard.h"

#endif

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextDocument>

#include <functional>
#include <memory>

namespace {

#ifdef Q_OS_UNIX
constexpr bool kBoardOnTheLine = true;
#else
constexpr bool kBoardOnTheLine = false;
#endif

const QString kOutputBufferFull = QStringLiteral("Output buffer is full. Please check comm status.");

QAccessibleInterface *accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

// Every interface under `root`, depth first.
void collect(QAccessibleInterface *root, QList<QAccessibleInterface *> &found)
{
    found.append(root);
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i))
            collect(child, found);
    }
}

QString describe(QAccessibleInterface *iface)
{
    const QObject *object = iface->object();
    return QStringLiteral("%1 (role %2, object %3)")
        .arg(iface->text(QAccessible::Name))
        .arg(int(iface->role()))
        .arg(object ? object->objectName() + QLatin1Char(':') + QLatin1String(object->metaObject()->className())
                    : QStringLiteral("none"));
}

// The tab order as Tab walks it from the control that has the focus at
// start: the rate list and "fechar" are disabled then.
QStringList enabledTabOrder()
{
    QStringList order = designTabOrder();
    order.removeAll(QStringLiteral("cbbTaxaDados"));
    order.removeAll(QStringLiteral("btnFechar1"));
    return order;
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private:
#ifdef Q_OS_UNIX
    std::unique_ptr<TestBoard> board;
#endif
    std::unique_ptr<TForm1> form;

    // What the user can tell after a step: the bytes the board got, the
    // log, and the 38 boxes (logic then output, in the manual's order).
    struct Outcome
    {
        QByteArray line;
        QStringList log;
        QList<bool> boxes;
    };

    void startWindow()
    {
        form.reset();
        QHash<QString, QString> devices;
#ifdef Q_OS_UNIX
        board = std::make_unique<TestBoard>();
        devices.insert(QStringLiteral("COM1"), board->devicePath());
#endif
        // Without a board no name leads to a device, so no port of the
        // machine's own is ever opened.
        form = std::make_unique<TForm1>(std::make_unique<MapResolver>(devices));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    template <typename T = QWidget>
    T *control(const char *name)
    {
        return windowControl<T>(form.get(), name);
    }
    template <typename T = QWidget>
    T *control(const QString &name)
    {
        return control<T>(qPrintable(name));
    }

    QStringList logLines() { return logLinesOf(form.get()); }

    // The bytes on the line since the last look; nothing where there is no board.
    QByteArray line(qsizetype expected = -1)
    {
#ifdef Q_OS_UNIX
        return expected < 0 ? board->readUntilQuiet() : board->read(expected);
#else
        Q_UNUSED(expected);
        return {};
#endif
    }

    Outcome outcome(qsizetype expectedBytes = -1)
    {
        Outcome seen{line(expectedBytes), logLines(), {}};
        for (const QStringList &relay : kManualRelays) {
            seen.boxes.append(control<QCheckBox>(relay[1])->isChecked());
            seen.boxes.append(control<QCheckBox>(relay[2])->isChecked());
        }
        return seen;
    }

    void compareOutcomes(const Outcome &actual, const Outcome &expected, const QString &step)
    {
        QVERIFY2(actual.line == expected.line,
                 qPrintable(step + ": line " + actual.line.toHex(' ') + " instead of " + expected.line.toHex(' ')));
        QVERIFY2(actual.log == expected.log,
                 qPrintable(step + ": log " + actual.log.join(" | ") + " instead of " + expected.log.join(" | ")));
        QVERIFY2(actual.boxes == expected.boxes, qPrintable(step + ": the boxes differ"));
    }

    void openPort()
    {
        if constexpr (kBoardOnTheLine) {
            QTest::mouseClick(control("btnAbrir1"), Qt::LeftButton);
            QCOMPARE(logLines(), QStringList{"Serial port open..."});
        }
    }

    void perform(QWidget *widget, const QString &action)
    {
        QAccessibleActionInterface *actions = accessible(widget)->actionInterface();
        QVERIFY(actions);
        actions->doAction(action);
    }

    // Keys go to the window, which hands them to the control with the focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(form->windowHandle(), key, modifiers);
    }
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(form->windowHandle(), *c);
    }
    QString focused()
    {
        const QWidget *widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QString();
    }
    // Tabs on until `name` has the focus, as a keyboard user would.
    void tabTo(const char *name)
    {
        for (int presses = 0; presses < 60 && focused() != QLatin1String(name); ++presses)
            key(Qt::Key_Tab);
        QVERIFY2(focused() == QLatin1String(name), name);
    }

    void checkControl(const QString &name, QAccessible::Role role, const QString &spoken, const QString &label)
    {
        const QByteArray what = name.toUtf8();
        QWidget *widget = control(name);
        QAccessibleInterface *iface = accessible(widget);
        QVERIFY2(iface->role() == role, what.constData());

        auto *list = qobject_cast<QComboBox *>(widget);
#ifdef Q_OS_UNIX
        // Qt reads a list on Unix by its value and leaves its naming to the
        // label relation (AT-SPI's labelled-by).
        QCOMPARE(iface->text(QAccessible::Name), list ? list->currentText() : spoken);
#else
        QCOMPARE(iface->text(QAccessible::Name), spoken);
#endif
        if (list) {
            // Its edit field and its popup are objects of their own.
            QCOMPARE(accessible(list->lineEdit())->text(QAccessible::Name), spoken);
            QCOMPARE(accessible(list->view())->text(QAccessible::Name), spoken);
        }

        const auto labels = iface->relations(QAccessible::Label);
        if (label.isEmpty()) {
            QVERIFY2(labels.isEmpty(), what.constData());
            return;
        }
        QVERIFY2(labels.size() == 1, what.constData());
        QAccessibleInterface *labelIface = labels[0].first;
        QVERIFY2(labelIface->object() == control(label), what.constData());
        QVERIFY2(labelIface->role() == QAccessible::StaticText, what.constData());
        QCOMPARE(labelIface->text(QAccessible::Name), spoken + QLatin1Char(':'));
        // And the other way round: the label says what it labels.
        bool labelsIt = false;
        for (const auto &[other, relation] : labelIface->relations(QAccessible::Labelled))
            labelsIt = labelsIt || other->object() == widget;
        QVERIFY2(labelsIt, what.constData());
    }

private slots:
    void initTestCase() { initializeApplication(); }
    void init() { startWindow(); }
    void cleanup()
    {
        form.reset();
#ifdef Q_OS_UNIX
        board.reset();
#endif
    }

    // ---- what a screen reader reads ----

    void theWindowIsAFrameNamedByItsCaption()
    {
        QAccessibleInterface *window = accessible(form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), form->windowTitle());
        QVERIFY(form->windowTitle().startsWith(QStringLiteral("Corvanti p/ Placa 19 Saídas à Relés")));
        QCOMPARE(window->parent()->role(), QAccessible::Application);
    }

    // One window for the whole table: reading it changes nothing.
    void controlsSpeakTheirPurpose()
    {
        struct Expected
        {
            QString control;
            QAccessible::Role role;
            QString name;
            QString label; // the label tied to it, if any
        };
        QList<Expected> table = {
            {"cbbPortaSerial", QAccessible::ComboBox, "Porta Serial", "lblPortaSerial"},
            {"cbbTaxaDados", QAccessible::ComboBox, "Taxa de dados", "lblTaxaDados"},
            {"edt1", QAccessible::EditableText, "Linha de comando", "lbl4"},
            {"mmo1", QAccessible::EditableText, "Registro de tráfego", ""},
            {"btnAbrir1", QAccessible::Button, "Abrir", ""},
            {"btnFechar1", QAccessible::Button, "fechar", ""},
            {"btnSend", QAccessible::Button, "Enviar", ""},
            {"btn2", QAccessible::Button, "Retorna memória dos relés aos valores de fábrica", ""},
            {"btn3", QAccessible::Button, "Reinicializa a placa de relés", ""},
            {"btnClear", QAccessible::Button, "Limpar", ""},
        };
        for (const QStringList &relay : kManualRelays) {
            table.append({relay[1], QAccessible::CheckBox, "Lógica Relé " + relay[0], ""});
            table.append({relay[2], QAccessible::CheckBox, "Estado Relé " + relay[0], ""});
        }
        for (const Expected &expected : table) {
            checkControl(expected.control, expected.role, expected.name, expected.label);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void everyFocusableObjectHasAName()
    {
        QList<QAccessibleInterface *> all;
        collect(accessible(form.get()), all);
        QStringList unnamed;
        QSet<QObject *> reached;
        for (QAccessibleInterface *iface : all) {
            if (!iface->state().focusable)
                continue;
            reached.insert(iface->object());
            if (iface->text(QAccessible::Name).trimmed().isEmpty())
                unnamed.append(describe(iface));
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join("; ")));
        // The walk met every control that takes the keyboard.
        for (QWidget *widget : form->findChildren<QWidget *>()) {
            if (widget->focusPolicy() != Qt::NoFocus && widget->isVisible())
                QVERIFY2(reached.contains(widget), qPrintable(widget->objectName()));
        }
        QVERIFY(reached.size() >= 38 + 6 + 4);
    }

    void theLogIsDescribed()
    {
        QAccessibleInterface *log = accessible(control("mmo1"));
        QCOMPARE(log->text(QAccessible::Description),
                 QStringLiteral("Lista o que foi enviado à placa e o que ela respondeu"));
        QVERIFY(log->textInterface());
        // None of it shows.
        QCOMPARE(control<TrafficLogView>("mmo1")->text(), QString());
        QCOMPARE(control<QLineEdit>("edt1")->text(), QString());
        QCOMPARE(control<QLineEdit>("edt1")->placeholderText(), QString());
        QCOMPARE(control<QLabel>("lbl4")->text(), QStringLiteral("Linha de comando:"));
        QVERIFY(control("mmo1")->toolTip().isEmpty());
    }

    // Qt turns each change of the log's document into the accessible
    // text-inserted event, while assistive technology listens (the offscreen
    // platform has none, so the event itself is checked over AT-SPI by
    // tests/a11y). Each batch of appends must be one insertion at the end,
    // of exactly the batch's text as the accessible text reads it.
    void eachBatchOfEntriesIsOneInsertionAtTheEnd()
    {
        auto *view = control<TrafficLogView>("mmo1");
        QAccessibleTextInterface *text = accessible(view)->textInterface();
        QVERIFY(text);
        struct Change
        {
            int from, removed, added;
        };
        QList<Change> changes;
        connect(view->document(), &QTextDocument::contentsChange, this,
                [&](int from, int removed, int added) { changes.append({from, removed, added}); });

        const QList<QStringList> batches = {
            {"[>] +A", "[>] -A", "[<] ok"},
            {"[<] a reply on its own"},
            {"> typed", "[<] \x01\x02"},
        };
        int end = 0;
        for (const QStringList &batch : batches) {
            const qsizetype before = changes.size();
            for (const QString &entry : batch)
                view->appendEntry(entry);
            QTRY_COMPARE(changes.size(), before + 1);
            QTest::qWait(50); // more than a frame: nothing else follows
            QCOMPARE(changes.size(), before + 1);

            const Change change = changes.last();
            QCOMPARE(change.from, end);
            QCOMPARE(change.removed, 0);
            // The accessible text shows the line breaks as '\n'.
            const QString expected = (end == 0 ? QString() : QStringLiteral("\n")) + batch.join(QLatin1Char('\n'));
            QCOMPARE(change.added, int(expected.size()));
            QCOMPARE(text->text(change.from, change.from + change.added), expected);
            end = change.from + change.added;
            QCOMPARE(text->characterCount(), end);
        }
    }

    // ---- accessible actions do what a click does ----

    void relayBoxActionsDoWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("Press") << QAccessibleActionInterface::pressAction();
    }

    // Each of the 38 boxes: a click, a click back, then the action, which
    // must give what the first click gave.
    void relayBoxActionsDoWhatAClickDoes()
    {
        QFETCH(QString, action);
        openPort();
        for (const QStringList &relay : kManualRelays) {
            // The first click sends negative logic and switches the relay on.
            for (const auto &[box, command] : {std::pair{relay[1], "0" + relay[0]}, std::pair{relay[2], "+" + relay[0]}}) {
                auto *checkBox = control<QCheckBox>(box);
                const bool before = checkBox->isChecked();
                const QStringList logBefore = logLines();

                QTest::mouseClick(checkBox, Qt::LeftButton);
                const Outcome clicked = outcome(2);
                QTest::mouseClick(checkBox, Qt::LeftButton);
                line(2);
                QVERIFY2(checkBox->isChecked() == before, qPrintable(box));

                perform(checkBox, action);
                QTRY_COMPARE(checkBox->isChecked(), !before); // "Press" clicks a moment later
                Outcome acted = outcome(2);
                // The click's entry, its way back's, then the action's: one each.
                QVERIFY2(acted.log.size() == logBefore.size() + 3, qPrintable(box));
                acted.log.removeAt(logBefore.size() + 1);
                acted.log.removeAt(logBefore.size() + 1);
                compareOutcomes(acted, clicked, box + QLatin1Char(' ') + action);

                if constexpr (kBoardOnTheLine)
                    QVERIFY2(clicked.line == command.toLatin1(), qPrintable(box));
                QVERIFY2(clicked.log.last() == "[>] " + command, qPrintable(box));
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QCOMPARE(line(), QByteArray()); // nothing more: once per change, not once per signal
        QCOMPARE(logLines().size(), (kBoardOnTheLine ? 1 : 0) + 38 * 3);
    }

    void aScreenReaderTogglingEstadoReleCPutsPlusCOnTheLine()
    {
        openPort();
        perform(control("chk3"), QAccessibleActionInterface::toggleAction());
        QVERIFY(control<QCheckBox>("chk3")->isChecked());
        QCOMPARE(logLines().last(), QStringLiteral("[>] +C"));
        if constexpr (!kBoardOnTheLine)
            return;
        QCOMPARE(line(2), QByteArray("+C"));
        perform(control("chk3"), QAccessibleActionInterface::toggleAction());
        QCOMPARE(line(), QByteArray("-C"));
        QCOMPARE(logLines().last(), QStringLiteral("[>] -C"));
    }

    void aToggleThatCouldNotSendPutsTheBoxBack()
    {
#ifdef Q_OS_UNIX
        openPort();
        fillTransmitQueue(*control<TVaComm>("vcm1"));
        auto *box = control<QCheckBox>("CheckBox1");
        ModalWatcher watcher;
        perform(box, QAccessibleActionInterface::toggleAction());
        QCOMPARE(watcher.boxes().size(), 1); // putting it back sends nothing, so fails nothing
        QCOMPARE(watcher.boxes()[0].text, kOutputBufferFull);
        QVERIFY(!box->isChecked());
        QCOMPARE(logLines(), QStringList{"Serial port open..."});

        // The line works again once the board reads: the next toggle sends
        // "+A", not the "-A" of the way back.
        line();
        QTRY_COMPARE(control<TVaComm>("vcm1")->bytesToWrite(), 0);
        perform(box, QAccessibleActionInterface::toggleAction());
        QCOMPARE(line(), QByteArray("+A"));
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[>] +A"}));
#else
        QSKIP("needs a board that stops reading: pseudo-terminals are Unix only");
#endif
    }

    void buttonPressActionsDoWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("entry");
        QTest::newRow("btn2") << "btn2" << QByteArray("@X") << "[>] @X";
        QTest::newRow("btn3") << "btn3" << QByteArray("@Z") << "[>] @Z";
        QTest::newRow("btnSend") << "btnSend" << QByteArray("+B") << "> +B";
    }

    void buttonPressActionsDoWhatAClickDoes()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, entry);
        openPort();
        control<QLineEdit>("edt1")->setText("+B");
        QTest::mouseClick(control(button), Qt::LeftButton);
        const Outcome clicked = outcome(bytes.size());
        perform(control(button), QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(logLines().size(), clicked.log.size() + 1);
        Outcome pressed = outcome(bytes.size());
        pressed.log.removeLast();
        compareOutcomes(pressed, clicked, button);
        QCOMPARE(logLines().last(), entry);
        if constexpr (kBoardOnTheLine)
            QCOMPARE(clicked.line, bytes);
        QCOMPARE(line(), QByteArray());
    }

    void portAndLogButtonsPressActions()
    {
        if constexpr (kBoardOnTheLine) {
            perform(control("btnAbrir1"), QAccessibleActionInterface::pressAction());
            QTRY_COMPARE(logLines(), QStringList{"Serial port open..."});
            QVERIFY(!control("btnAbrir1")->isEnabled());
            perform(control("btnFechar1"), QAccessibleActionInterface::pressAction());
            QTRY_COMPARE(logLines(), QStringList({"Serial port open...", "Serial port close..."}));
            QVERIFY(control("btnAbrir1")->isEnabled());
        } else {
            // No port opens here: the action meets the error a click meets.
            ModalWatcher watcher;
            perform(control("btnAbrir1"), QAccessibleActionInterface::pressAction());
            QTRY_COMPARE(watcher.boxes().size(), 1);
            QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Serial Port not find"));
        }
        QTest::mouseClick(control("btn2"), Qt::LeftButton);
        perform(control("btnClear"), QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(logLines(), QStringList());
    }

    // ---- the keyboard alone ----

    void tabWalksTheDesignOrder()
    {
        const QStringList order = enabledTabOrder();
        QCOMPARE(focused(), order.first());
        QStringList forward{focused()};
        for (qsizetype i = 0; i < order.size(); ++i) {
            key(Qt::Key_Tab);
            forward.append(focused());
        }
        QCOMPARE(forward, order + QStringList{order.first()}); // the log lets Tab go; the chain wraps

        QStringList backward{focused()};
        for (qsizetype i = 0; i < order.size(); ++i) {
            key(Qt::Key_Tab, Qt::ShiftModifier);
            backward.prepend(focused());
        }
        QCOMPARE(backward, order + QStringList{order.first()});
    }

    void keysThatPressAButton_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("entry"); // empty: the key does nothing there
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("Space on a button") << "btn2" << Qt::Key_Space << none << "[>] @X";
        QTest::newRow("Return on a button") << "btn2" << Qt::Key_Return << none << "[>] @X";
        QTest::newRow("keypad Enter on a button") << "btn3" << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                                  << "[>] @Z";
        QTest::newRow("Space on a box") << "chk3" << Qt::Key_Space << none << "[>] +C";
        QTest::newRow("Return on a box") << "chk3" << Qt::Key_Return << none << "";
        QTest::newRow("Return in the command line") << "edt1" << Qt::Key_Return << none << "> ";
        QTest::newRow("Space in the command line") << "edt1" << Qt::Key_Space << none << "";
    }

    void keysThatPressAButton()
    {
        QFETCH(QString, control);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, entry);
        openPort();
        const QStringList before = logLines();
        tabTo(qPrintable(control));
        this->key(key, modifiers);
        QCOMPARE(logLines(), entry.isEmpty() ? before : before + QStringList{entry}); // once per key press
        if constexpr (kBoardOnTheLine)
            QCOMPARE(line(), entry.startsWith("[>] ") ? entry.mid(4).toLatin1() : QByteArray());
    }

    void theKeyboardAloneDoesWhatTheMouseDoes()
    {
        struct Step
        {
            QString what;
            bool needsBoard;
            std::function<void()> mouse, keys;
            QByteArray bytes; // what the board must get
            QString entry;    // the log's last entry after it; empty: the log is empty
        };
        const auto click = [this](const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); };
        const QList<Step> steps = {
            {"open", true, [click] { click("btnAbrir1"); },
             [this] { tabTo("btnAbrir1"); key(Qt::Key_Space); }, "", "Serial port open..."},
            {"Estado Relé C", false, [click] { click("chk3"); },
             [this] { tabTo("chk3"); key(Qt::Key_Space); }, "+C", "[>] +C"},
            {"Lógica Relé S", false, [click] { click("chk37"); },
             [this] { tabTo("chk37"); key(Qt::Key_Space); }, "0S", "[>] 0S"},
            {"factory values", false, [click] { click("btn2"); },
             [this] { tabTo("btn2"); key(Qt::Key_Return); }, "@X", "[>] @X"},
            {"reinitialize", false, [click] { click("btn3"); },
             [this] { tabTo("btn3"); key(Qt::Key_Space); }, "@Z", "[>] @Z"},
            {"command line", false,
             [this, click] {
                 click("edt1");
                 QTest::keyClicks(control("edt1"), "+A-A");
                 click("btnSend");
             },
             [this] {
                 tabTo("edt1");
                 type("+A-A");
                 key(Qt::Key_Return);
             },
             "+A-A", "> +A-A"},
            {"clear", false, [click] { click("btnClear"); },
             [this] { tabTo("btnClear"); key(Qt::Key_Enter, Qt::KeypadModifier); }, "", ""},
            {"close", true, [click] { click("btnFechar1"); },
             [this] { tabTo("btnFechar1"); key(Qt::Key_Return); }, "", "Serial port close..."},
        };

        const auto drive = [&](bool byKeyboard) {
            QList<Outcome> seen;
            for (const Step &step : steps) {
                if (step.needsBoard && !kBoardOnTheLine)
                    continue;
                (byKeyboard ? step.keys : step.mouse)();
                if (QTest::currentTestFailed())
                    return seen;
                seen.append(outcome());
            }
            return seen;
        };

        const QList<Outcome> byMouse = drive(false);
        startWindow();
        const QList<Outcome> byKeyboard = drive(true);
        if (QTest::currentTestFailed())
            return;

        qsizetype i = 0;
        for (const Step &step : steps) {
            if (step.needsBoard && !kBoardOnTheLine)
                continue;
            QVERIFY(i < byMouse.size() && i < byKeyboard.size());
            compareOutcomes(byKeyboard[i], byMouse[i], step.what);
            if constexpr (kBoardOnTheLine)
                QVERIFY2(byMouse[i].line == step.bytes, qPrintable(step.what));
            QVERIFY2(byMouse[i].log.value(byMouse[i].log.size() - 1) == step.entry, qPrintable(step.what));
            ++i;
        }
        QCOMPARE(i, byKeyboard.size());
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
