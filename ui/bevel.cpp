/*
 * Draws the rule in palette colours, a dark row above a light one.
 */
#include "ui/bevel.h"

#include <QPainter>

void TopLineBevel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // Both endpoints are painted, hence width() - 1.
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}
