#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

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
    };

    ModalWatcher();

    const QList<Box> &boxes() const { return m_boxes; }

private:
    void poll();

    QTimer m_timer;
    QList<Box> m_boxes;
};
