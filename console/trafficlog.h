#pragma once

#include <QPlainTextEdit>
#include <QString>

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
