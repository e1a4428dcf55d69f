#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Answers every message box that opens while it lives, as a user pressing
// OK would, and records what each one showed.
class ModalWatcher : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        Qt::TextFormat format;
    };

    // Each box is answered once it has been up for `holdMs`; `whileShown`
    // runs as soon as it appears.
    explicit ModalWatcher(int holdMs = 0, std::function<void()> whileShown = {});

    const QList<Box> &boxes() const { return m_boxes; }

private:
    void poll();

    QTimer m_timer;
    QList<Box> m_boxes;
    int m_holdMs;
    std::function<void()> m_whileShown;
    QMessageBox *m_current = nullptr;
    QElapsedTimer m_shownFor;
};
