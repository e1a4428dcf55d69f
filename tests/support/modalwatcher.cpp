/*
 * Polls every 5 ms, which works while a box blocks its caller because exec() runs an event loop
 * that still fires timers.
 */
#include "modalwatcher.h"

#include <QApplication>

ModalWatcher::ModalWatcher(int holdMs, std::function<void()> whileShown)
    : m_holdMs(holdMs)
    , m_whileShown(std::move(whileShown))
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start(5);
}

void ModalWatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    if (box != m_current) {
        m_current = box;
        m_shownFor.start();
        m_boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat()});
        if (m_whileShown)
            m_whileShown();
    }
    if (m_shownFor.elapsed() >= m_holdMs) {
        // Forgotten before it closes, so that a later box at the same address still counts as new.
        m_current = nullptr;
        box->accept();
    }
}
