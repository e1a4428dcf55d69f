#pragma once

#include <QWidget>

// A horizontal rule drawn as an etched line along the widget's top edge,
// however tall the widget is.
class TopLineBevel : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
