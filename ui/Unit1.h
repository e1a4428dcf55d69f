#pragma once

#include "console/commands.h"
#include "serial/portresolver.h"

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class TopLineBevel;
class TrafficLogView;
class TVaComm;

// The console's one window: the port band, the command band with the 19
// relays' boxes, and the traffic log. Every control carries its design name
// as its object name.
//
// Bytes go out in sendCommand() and btnSendClick(); they come back through
// vcm1RxChar(), which restarts the quiet-gap timer, and tmr1Timer(), which
// reads the burst and logs it.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Port names are resolved by `resolver`; by the system's listing when null.
    explicit TForm1(std::unique_ptr<PortResolver> resolver = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createPortBand();
    void createCommandBand();
    void createLog();
    void bindHandlers();
    void setTabOrderChain();

    // Runs a handler; an error escaping it goes to the default error display.
    template <typename Handler>
    void guarded(Handler &&handler);
    void showError(const QString &caption, const QString &text);

    void sendCommand(const QString &command);

    // Port band.
    void btnAbrir1Click();
    void btnFechar1Click();
    void vcm1Open();
    void vcm1Close();
    // Receive framing.
    void vcm1RxChar();
    void tmr1Timer();
    // Commands.
    void relayBoxClick(QCheckBox *box, commands::RelaySetting setting, char letter);
    void btn2Click();
    void btn3Click();
    void edt1KeyPress(QChar key);
    void btnSendClick();
    // Log.
    void mmo1DblClick();
    void btnClearClick();

    QFrame *pnl1 = nullptr;
    QLabel *lblPortaSerial = nullptr;
    QComboBox *cbbPortaSerial = nullptr;
    QLabel *lblTaxaDados = nullptr;
    QComboBox *cbbTaxaDados = nullptr;
    QPushButton *btnAbrir1 = nullptr;
    QPushButton *btnFechar1 = nullptr;

    QFrame *pnl2 = nullptr;
    QLabel *lbl4 = nullptr;
    QLineEdit *edt1 = nullptr;
    QPushButton *btnSend = nullptr;
    TopLineBevel *bvl1 = nullptr;
    struct RelayBoxes
    {
        QCheckBox *logic = nullptr;
        QCheckBox *output = nullptr;
    };
    std::array<RelayBoxes, commands::kRelayCount> relayBoxes;
    TopLineBevel *bvl2 = nullptr;
    QPushButton *btn2 = nullptr;
    QPushButton *btn3 = nullptr;

    TrafficLogView *mmo1 = nullptr;
    QPushButton *btnClear = nullptr;
    QStatusBar *stat1 = nullptr;

    TVaComm *vcm1 = nullptr;
    QTimer *tmr1 = nullptr;
};

// The default error display's text: the message, with a full stop added
// when it is not empty and its last character sorts after '.'.
QString defaultErrorText(const QString &message);
