#include "console/trafficlog.h"

#include "console/logentry.h"

#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace {
constexpr qint64 kFrameMs = 16;
}

TrafficLogView::TrafficLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // The log only grows; an undo history of every append would double its cost.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Wrap at the edge, as a terminal does. Word wrapping lays out a long
    // unbroken line (a pasted command, a binary reply) in quadratic time:
    // a megabyte took minutes.
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control, so that the keyboard can leave the log.
    setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &TrafficLogView::flushPending);
}

void TrafficLogView::appendEntry(const QString &entry)
{
    // A paragraph separator, not '\n': a reply that ends in a carriage
    // return would otherwise merge with it into one line break.
    if (!m_pending.isEmpty() || !document()->isEmpty())
        m_pending += QChar::ParagraphSeparator;
    m_pending += logentry::displayed(entry);
    if (!m_flushTimer.isActive()) {
        const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFrameMs;
        m_flushTimer.start(int(std::max<qint64>(0, kFrameMs - since)));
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
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    // One insertion at the end per batch, which assistive technology hears
    // as one text insertion: a reply is read out as it arrives.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_pending.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_sinceFlush.start();
}

void TrafficLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
