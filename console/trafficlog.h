#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

// The view of the traffic log: plain text, each entry on a line of its own,
// newest at the bottom and kept in view. The user may type into it and clear
// it; nothing is saved.
//
// Appends are laid out in batches: an entry after a quiet spell shows at the
// next turn of the event loop, but a stream of them is inserted at most once
// a frame, so a flood costs one insertion and one repaint per frame instead
// of one per entry.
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
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
};
