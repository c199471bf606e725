#include "app/MessageStatusBar.h"

#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>

MessageStatusBar::MessageStatusBar(QWidget* parent) : QStatusBar(parent) {
    connect(this, &QStatusBar::messageChanged, this, [this] { UpdateToolTip(); });
}

QRect MessageStatusBar::MessageArea() const {
    // The same margins as the base class's own message, which it clips instead of eliding.
    int right = width() - 12;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        if (qobject_cast<QSizeGrip*>(child) != nullptr) {
            right = std::min(right, child->x());
            continue;
        }
        // The permanent widgets are the ones on the right; a temporary widget would hide the
        // message anyway.
        if (child->x() > 0)
            right = std::min(right, child->x() - 2);
    }
    const int left = 6;
    return QRect(left, 0, std::max(0, right - left), height());
}

QString MessageStatusBar::ShownMessage() const {
    return fontMetrics().elidedText(currentMessage(), Qt::ElideMiddle, MessageArea().width());
}

void MessageStatusBar::UpdateToolTip() {
    const QString text = currentMessage();
    setToolTip(ShownMessage() != text ? text : QString());
}

void MessageStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    UpdateToolTip();
}

void MessageStatusBar::paintEvent(QPaintEvent* event) {
    const QString text = currentMessage();
    if (text.isEmpty() || ShownMessage() == text) {
        QStatusBar::paintEvent(event);
        return;
    }
    // The base class would clip the text at the first permanent widget; this draws the panel and
    // the widgets' frames as it does, then the elided text.
    QPainter painter(this);
    QStyleOption panel;
    panel.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &panel, &painter, this);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || qobject_cast<QSizeGrip*>(child) != nullptr)
            continue;
        QStyleOption frame;
        frame.rect = child->geometry().adjusted(-2, -1, 2, 1);
        frame.palette = palette();
        frame.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, child);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(MessageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, ShownMessage());
}
