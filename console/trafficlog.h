#pragma once

#include <QPlainTextEdit>
#include <QString>

// The texts of the traffic log's entries. The prefixes are all that tells a
// command sent from a control ("[>] ") from a typed command line ("> ").
namespace logentry {

inline const QString kPortOpened = QStringLiteral("Serial port open...");
inline const QString kPortClosed = QStringLiteral("Serial port close...");

inline QString sent(const QString &command) { return QStringLiteral("[>] ") + command; }
inline QString typed(const QString &line) { return QStringLiteral("> ") + line; }
inline QString received(const QString &text) { return QStringLiteral("[<] ") + text; }

// What the view shows for an entry: every character as it came, but a zero
// byte, which a text view would otherwise swallow, as a visible symbol.
QString displayed(QString entry);

} // namespace logentry

// The view of the traffic log: plain text, each entry on a line of its own,
// newest at the bottom and kept in view. The user may type into it and clear
// it; nothing is saved.
//
// Appends made in one turn of the event loop are laid out together, so a
// flood of entries costs one insertion per turn instead of one per entry.
class TrafficLogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TrafficLogView(QWidget *parent = nullptr);

    void appendEntry(const QString &entry);
    void clearEntries();

    // The whole log as the view shows it, appends still pending included.
    QString text();

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void flushPending();

    QString m_pending;
    bool m_flushQueued = false;
};
