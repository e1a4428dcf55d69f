#include "console/trafficlog.h"

#include "console/logentry.h"

#include <QScrollBar>
#include <QTextCursor>

TrafficLogView::TrafficLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // The log only grows; an undo history of every append would double its cost.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TrafficLogView::appendEntry(const QString &entry)
{
    if (!m_pending.isEmpty() || !document()->isEmpty())
        m_pending += QLatin1Char('\n');
    m_pending += logentry::displayed(entry);
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TrafficLogView::flushPending, Qt::QueuedConnection);
    }
}

void TrafficLogView::clearEntries()
{
    m_pending.clear();
    clear();
}

QString TrafficLogView::text()
{
    flushPending();
    // Not toPlainText(): that turns no-break spaces into plain ones.
    return document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void TrafficLogView::flushPending()
{
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_pending.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
