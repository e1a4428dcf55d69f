#include "ui/Unit1.h"

#include "console/codepage.h"
#include "console/logentry.h"
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "ui/bevel.h"
#include "ui/relaytable.h"
#include "ui/startup.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

const QString kCaption = QStringLiteral(
    "Corvanti p/ Placa 19 Saídas à Relés, Version 1.0.0.0, By Corvanti - https://corvanti.example");

constexpr int kClientWidth = 624;
constexpr int kClientHeight = 442;
constexpr int kPortBandHeight = 65;
constexpr int kCommandBandHeight = 264;
constexpr int kStatusBarHeight = 19;
constexpr int kQuietGapMs = 50;

const QString kPortNotFound = QStringLiteral("Serial Port not find");
const QString kOutputHint = QStringLiteral("marcado = relé ligado, desmarcado = relé desligado");
const QString kLogicHint = QStringLiteral("marcado = lógica positiva, desmarcado = lógica negativa");

// What assistive technology reads for controls whose purpose the window
// shows only by placement: the labels' texts without their colons.
const QString kPortListName = QStringLiteral("Porta Serial");
const QString kRateListName = QStringLiteral("Taxa de dados");
const QString kCommandLineName = QStringLiteral("Linha de comando");
const QString kLogName = QStringLiteral("Registro de tráfego");
const QString kLogDescription = QStringLiteral("Lista o que foi enviado à placa e o que ela respondeu");

// The design's fonts where the system has them, else their metric twins.
QFont designFont(const QString &family, const QString &substitute)
{
    QFont font;
    // Matched in this order by the font system itself, without listing every
    // installed font first.
    font.setFamilies({family, substitute});
    font.setPixelSize(11);
    return font;
}

template <typename Widget>
Widget *place(Widget *widget, const char *name, const QRect &geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// The relay boxes were drawn for a 13-pixel box with a 4-pixel gap before
// its text; wider styles would clip the longest labels.
class CompactCheckBoxStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return 13;
        case PM_CheckBoxLabelSpacing:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

QFrame *createPanel(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *panel = place(new QFrame(parent), name, geometry);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// Labels size themselves to their text, as they did in the design; with a
// substitute font the text may be a few pixels wider than drawn there.
QLabel *createLabel(QWidget *parent, const char *name, const QRect &design, const QString &text)
{
    auto *label = place(new QLabel(text, parent), name, design);
    const QFontMetrics metrics(label->font());
    label->resize(std::max(design.width(), metrics.horizontalAdvance(text)),
                  std::max(design.height(), metrics.height()));
    return label;
}

QComboBox *createList(QWidget *parent, const char *name, const QRect &geometry,
                      const QStringList &entries, int chosen)
{
    auto *list = place(new QComboBox(parent), name, geometry);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(entries);
    list->setCurrentIndex(chosen);
    return list;
}

// The chosen entry's position; -1 once the user has typed over it.
int chosenPosition(const QComboBox *list)
{
    const int index = list->currentIndex();
    return index >= 0 && list->currentText() == list->itemText(index) ? index : -1;
}

// Qt reads a plain top-level widget as a client area ("filler" to a screen
// reader); the console's window is a frame, named by its caption.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(TForm1::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// A label tied to its control: the labelled-by relation, and the name a
// screen reader announces for it. An editable list's edit field and popup
// are read on their own too.
void nameByLabel(QLabel *label, QWidget *control, const QString &name)
{
    label->setBuddy(control);
    control->setAccessibleName(name);
    if (auto *list = qobject_cast<QComboBox *>(control)) {
        list->lineEdit()->setAccessibleName(name);
        list->view()->setAccessibleName(name);
    }
}

// "chk17" -> 17, "CheckBox1" -> 1: the boxes take the keyboard in this order.
int nameNumber(const char *name)
{
    const QString text = QLatin1String(name);
    qsizetype start = text.size();
    while (start > 0 && text[start - 1].isDigit())
        --start;
    return text.mid(start).toInt();
}

} // namespace

QString defaultErrorText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

TForm1::TForm1(std::unique_ptr<PortResolver> resolver, QWidget *parent)
    : QWidget(parent)
{
    // Before the first accessibility query, which setting the caption makes.
    QAccessible::installFactory(windowAccessible);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption); // the icon is the application's, set at start-up
    setFont(designFont(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    vcm1 = new TVaComm(std::move(resolver), this);
    vcm1->setObjectName(QStringLiteral("vcm1"));
    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    // The gap is part of the protocol: a coarse timer would split or merge replies.
    tmr1->setTimerType(Qt::PreciseTimer);
    tmr1->setSingleShot(true);
    tmr1->setInterval(kQuietGapMs);

    createPortBand();
    createCommandBand();
    createLog();
    bindHandlers();
    setTabOrderChain();

    resize(kClientWidth, kClientHeight);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::createPortBand()
{
    pnl1 = createPanel(this, "pnl1", {0, 0, kClientWidth, kPortBandHeight});
    lblPortaSerial = createLabel(pnl1, "lblPortaSerial", {8, 10, 57, 13}, QStringLiteral("Porta Serial:"));

    QStringList ports;
    for (int n = 1; n <= 12; ++n)
        ports.append(QStringLiteral("COM%1").arg(n));
    cbbPortaSerial = createList(pnl1, "cbbPortaSerial", {7, 26, 70, 21}, ports, 0);

    lblTaxaDados = createLabel(pnl1, "lblTaxaDados", {88, 10, 74, 13}, QStringLiteral("Taxa de dados:"));
    lblTaxaDados->setEnabled(false);
    QStringList rates;
    for (const qint32 rate : TVaComm::kStandardRates)
        rates.append(QString::number(rate));
    cbbTaxaDados = createList(pnl1, "cbbTaxaDados", {86, 26, 70, 21}, rates, 1);
    cbbTaxaDados->setEnabled(false);

    btnAbrir1 = place(new QPushButton(QStringLiteral("Abrir"), pnl1), "btnAbrir1", {536, 6, 75, 25});
    btnFechar1 = place(new QPushButton(QStringLiteral("fechar"), pnl1), "btnFechar1", {536, 31, 75, 25});
    btnFechar1->setEnabled(false);

    nameByLabel(lblPortaSerial, cbbPortaSerial, kPortListName);
    nameByLabel(lblTaxaDados, cbbTaxaDados, kRateListName);
}

void TForm1::createCommandBand()
{
    pnl2 = createPanel(this, "pnl2", {0, kPortBandHeight, kClientWidth, kCommandBandHeight});
    lbl4 = createLabel(pnl2, "lbl4", {8, 8, 91, 13}, QStringLiteral("Linha de comando:"));
    edt1 = place(new QLineEdit(pnl2), "edt1", {8, 26, 521, 21});
    edt1->setMaxLength(std::numeric_limits<int>::max());
    btnSend = place(new QPushButton(QStringLiteral("Enviar"), pnl2), "btnSend", {536, 23, 75, 25});
    nameByLabel(lbl4, edt1, kCommandLineName);
    bvl1 = place(new TopLineBevel(pnl2), "bvl1", {8, 56, 601, 9});

    auto *boxStyle = new CompactCheckBoxStyle;
    boxStyle->setParent(this);
    for (int relay = 0; relay < commands::kRelayCount; ++relay) {
        const RelayRow &row = kRelayTable[relay];
        const QChar letter = QLatin1Char(row.letter);
        auto *logic = place(new QCheckBox(QStringLiteral("Lógica Relé ") + letter, pnl2), row.logicBox,
                            {logicBoxPosition(relay), QSize(row.logicBoxWidth, kRelayBoxHeight)});
        logic->setChecked(true);
        auto *output = place(new QCheckBox(QStringLiteral("Estado Relé ") + letter, pnl2), row.outputBox,
                             {outputBoxPosition(relay), QSize(kRelayBoxWidth, kRelayBoxHeight)});
        logic->setStyle(boxStyle);
        output->setStyle(boxStyle);
        relayBoxes[relay] = {logic, output};
    }
    relayBoxes[0].output->setToolTip(kOutputHint);
    relayBoxes[0].logic->setToolTip(kLogicHint);

    bvl2 = place(new TopLineBevel(pnl2), "bvl2", {8, 200, 601, 9});
    btn2 = place(new QPushButton(QStringLiteral("Retorna memória dos relés aos valores de fábrica"), pnl2),
                 "btn2", {8, 208, 601, 25});
    btn3 = place(new QPushButton(QStringLiteral("Reinicializa a placa de relés"), pnl2), "btn3", {8, 232, 601, 25});
}

void TForm1::createLog()
{
    const int logTop = kPortBandHeight + kCommandBandHeight;
    mmo1 = place(new TrafficLogView(this), "mmo1",
                 {0, logTop, kClientWidth, kClientHeight - logTop - kStatusBarHeight});
    mmo1->setFont(designFont(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")));
    mmo1->setAccessibleName(kLogName);
    mmo1->setAccessibleDescription(kLogDescription);

    // Lies over the log's lower right corner and stays put when the window grows.
    btnClear = place(new QPushButton(QStringLiteral("Limpar"), this), "btnClear", {520, 392, 75, 25});
    btnClear->raise();

    stat1 = place(new QStatusBar(this), "stat1",
                  {0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight});
    stat1->setSizeGripEnabled(true);
}

template <typename Handler>
void TForm1::guarded(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showError(applicationTitle(), defaultErrorText(QString::fromUtf8(error.what())));
    }
}

void TForm1::showError(const QString &caption, const QString &text)
{
    // Modal, but its event loop keeps serial events and timers running.
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    // An error's text may name a device: shown as it stands, never read as
    // markup (QMessageBox takes text that looks like HTML for rich text).
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TForm1::bindHandlers()
{
    const auto onClick = [this](QPushButton *button, void (TForm1::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
        button->installEventFilter(this); // Enter presses it
    };
    onClick(btnAbrir1, &TForm1::btnAbrir1Click);
    onClick(btnFechar1, &TForm1::btnFechar1Click);
    onClick(btnSend, &TForm1::btnSendClick);
    onClick(btn2, &TForm1::btn2Click);
    onClick(btn3, &TForm1::btn3Click);
    onClick(btnClear, &TForm1::btnClearClick);

    // All 38 relay boxes share one handler; each knows its letter and setting.
    // It follows the box's state, not its clicks: assistive technology's
    // "toggle" changes the state without a click, and the board must hear
    // of every change the box shows.
    for (int relay = 0; relay < commands::kRelayCount; ++relay) {
        const char letter = kRelayTable[relay].letter;
        const auto bindBox = [&](QCheckBox *box, commands::RelaySetting setting) {
            connect(box, &QCheckBox::toggled, this,
                    [this, box, setting, letter] { guarded([&] { relayBoxClick(box, setting, letter); }); });
        };
        bindBox(relayBoxes[relay].logic, commands::RelaySetting::Logic);
        bindBox(relayBoxes[relay].output, commands::RelaySetting::Output);
    }

    connect(mmo1, &TrafficLogView::doubleClicked, this, [this] { guarded([this] { mmo1DblClick(); }); });
    edt1->installEventFilter(this);

    connect(vcm1, &TVaComm::opened, this, [this] { guarded([this] { vcm1Open(); }); });
    connect(vcm1, &TVaComm::closed, this, [this] { guarded([this] { vcm1Close(); }); });
    connect(vcm1, &TVaComm::received, this, [this] { guarded([this] { vcm1RxChar(); }); });
    connect(tmr1, &QTimer::timeout, this, [this] { guarded([this] { tmr1Timer(); }); });
}

void TForm1::setTabOrderChain()
{
    // Within the port band the rate list comes first, then the buttons, then
    // the port list; the relay boxes follow their names' numbers.
    QList<QWidget *> chain = {cbbTaxaDados, btnAbrir1, btnFechar1, cbbPortaSerial, edt1, btnSend};
    const auto byNameNumber = [](const QList<std::pair<int, QCheckBox *>> &boxes) {
        QList<std::pair<int, QCheckBox *>> sorted = boxes;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<QWidget *> widgets;
        for (const auto &entry : sorted)
            widgets.append(entry.second);
        return widgets;
    };
    QList<std::pair<int, QCheckBox *>> outputs, logics;
    for (int relay = 0; relay < commands::kRelayCount; ++relay) {
        outputs.append({nameNumber(kRelayTable[relay].outputBox), relayBoxes[relay].output});
        logics.append({nameNumber(kRelayTable[relay].logicBox), relayBoxes[relay].logic});
    }
    chain += byNameNumber(outputs);
    chain += byNameNumber(logics);
    chain += {btn2, btn3, mmo1, btnClear};
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched == edt1) {
        const QString typed = key->text();
        if (typed.size() == 1)
            guarded([&] { edt1KeyPress(typed[0]); });
    } else if (auto *button = qobject_cast<QPushButton *>(watched);
               button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        // As on Windows, Enter presses the focused button. Qt does so only
        // for a dialog's auto-default buttons, which are drawn differently.
        button->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    // The bands keep their heights; the log takes everything else.
    const int w = width();
    const int h = height();
    pnl1->setGeometry(0, 0, w, kPortBandHeight);
    pnl2->setGeometry(0, kPortBandHeight, w, kCommandBandHeight);
    const int logTop = kPortBandHeight + kCommandBandHeight;
    stat1->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
    mmo1->setGeometry(0, logTop, w, std::max(0, h - logTop - kStatusBarHeight));
    QWidget::resizeEvent(event);
}

void TForm1::sendCommand(const QString &command)
{
    vcm1->writeText(codepage::toBytes(command));
    mmo1->appendEntry(logentry::sent(command));
}

void TForm1::btnAbrir1Click()
{
    try {
        vcm1->setPortNum(chosenPosition(cbbPortaSerial) + 1);
        const int rate = chosenPosition(cbbTaxaDados);
        if (rate < 0)
            throw std::out_of_range("no rate chosen");
        vcm1->setBaudRate(TVaComm::kStandardRates.at(std::size_t(rate)));
        vcm1->open();
    } catch (const std::exception &) {
        // The reason stays ours; the user only learns that the port failed.
        showError(QStringLiteral("Error"), kPortNotFound);
    }
}

void TForm1::btnFechar1Click()
{
    try {
        vcm1->close();
    } catch (const std::exception &) {
        // The buttons follow the port's events, not this call.
    }
}

void TForm1::vcm1Open()
{
    mmo1->appendEntry(logentry::kPortOpened);
    btnAbrir1->setEnabled(false);
    btnFechar1->setEnabled(true);
}

void TForm1::vcm1Close()
{
    mmo1->appendEntry(logentry::kPortClosed);
    btnAbrir1->setEnabled(true);
    btnFechar1->setEnabled(false);
}

void TForm1::vcm1RxChar()
{
    // Each arrival restarts the gap; the burst ends after 50 ms of quiet.
    tmr1->start();
}

void TForm1::tmr1Timer()
{
    tmr1->stop();
    mmo1->appendEntry(logentry::received(codepage::fromBytes(vcm1->readText())));
}

void TForm1::relayBoxClick(QCheckBox *box, commands::RelaySetting setting, char letter)
{
    const bool checked = box->isChecked();
    try {
        sendCommand(commands::relayCommand(setting, QLatin1Char(letter), checked));
    } catch (...) {
        // Nothing was sent: the box goes on showing what the board last got.
        // Putting it back is no change for the board to hear of.
        const QSignalBlocker quiet(box);
        box->setChecked(!checked);
        throw;
    }
}

void TForm1::btn2Click()
{
    sendCommand(commands::kFactoryReset);
}

void TForm1::btn3Click()
{
    sendCommand(commands::kReinitialize);
}

void TForm1::edt1KeyPress(QChar key)
{
    if (key == QLatin1Char('\r'))
        btnSend->click();
}

void TForm1::btnSendClick()
{
    vcm1->writeText(codepage::toBytes(edt1->text()));
    mmo1->appendEntry(logentry::typed(edt1->text()));
}

void TForm1::mmo1DblClick()
{
    mmo1->clearEntries();
}

void TForm1::btnClearClick()
{
    mmo1->clearEntries();
}
