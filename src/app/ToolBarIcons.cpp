/*
 * Paints each tool-bar command's picture onto a transparent, antialiased 16 x 16 pixmap.
 * ToolBarIcon picks the painting function by command identifier, and the four move commands share
 * one arrow drawn at different rotations.
 */
#include "app/ToolBarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/Commands.h"

namespace {

// An arrow pointing right, in a 16 x 16 square; rotated for the other directions.
void PaintArrow(QPainter& p, qreal degrees) {
    // Moving the origin to the square's centre makes the rotation turn about it; the path runs
    // from -6 to 7 around that origin, so 90 degrees points the arrow down, -90 up and 180 left.
    p.translate(8, 8);
    p.rotate(degrees);
    QPainterPath arrow;
    arrow.moveTo(-6, -2);
    arrow.lineTo(1, -2);
    arrow.lineTo(1, -6);
    arrow.lineTo(7, 0);
    arrow.lineTo(1, 6);
    arrow.lineTo(1, 2);
    arrow.lineTo(-6, 2);
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(40, 90, 170));
}

void PaintStartStop(QPainter& p) {
    p.setBrush(QColor(200, 30, 30));
    p.setPen(QPen(QColor(90, 0, 0), 1));
    // The half-pixel offset puts the 1-pixel outline on whole pixels instead of spreading it over
    // two.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
}

void PaintSetup(QPainter& p) {
    // A spanner-like gear: a ring with four teeth.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(7, 1, 2, 14);
    p.drawRect(1, 7, 14, 2);
    p.drawEllipse(QRectF(3, 3, 10, 10));
    p.setBrush(QColor(230, 230, 230));
    p.drawEllipse(QRectF(6, 6, 4, 4));
}

void PaintFilmStrip(QPainter& p) {
    p.fillRect(1, 3, 14, 10, QColor(30, 30, 30));
    // Sprocket holes at x = 2, 5, 8, 11 and 14, each 2 pixels wide, along the strip's top and
    // bottom edges.
    for (int x = 2; x < 15; x += 3) {
        p.fillRect(x, 4, 2, 1, Qt::white);
        p.fillRect(x, 11, 2, 1, Qt::white);
    }
    p.fillRect(3, 6, 4, 4, QColor(120, 180, 240));
    p.fillRect(9, 6, 4, 4, QColor(240, 200, 90));
}

void PaintCopy(QPainter& p) {
    p.setPen(QColor(60, 60, 60));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 8, 10);
    p.drawRect(6, 5, 8, 10);
}

// A dashed frame with a corner handle: drawing an area.
void PaintSelectArea(QPainter& p) {
    QPen dashes(QColor(40, 90, 170), 1, Qt::DashLine);
    p.setPen(dashes);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 1.5, 11, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(10, 10, 5, 5);
}

void PaintAbout(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 90, 170));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.fillRect(7, 7, 2, 6, Qt::white);
    p.fillRect(7, 3, 2, 2, Qt::white);
}

} // namespace

QIcon ToolBarIcon(int commandId) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (commandId) {
    case ID_CAPTURE_STARTSTOP:
        PaintStartStop(p);
        break;
    case ID_SETUP:
        PaintSetup(p);
        break;
    case ID_BUILD_AVI:
        PaintFilmStrip(p);
        break;
    case ID_EDIT_COPY:
        PaintCopy(p);
        break;
    case ID_SELECT_AREA:
        PaintSelectArea(p);
        break;
    case ID_MOVE_LEFT:
        PaintArrow(p, 180);
        break;
    case ID_MOVE_RIGHT:
        PaintArrow(p, 0);
        break;
    case ID_MOVE_UP:
        PaintArrow(p, -90);
        break;
    case ID_MOVE_DOWN:
        PaintArrow(p, 90);
        break;
    case ID_APP_ABOUT:
        PaintAbout(p);
        break;
    default:
        // Commands without a picture get a null icon; their painter ends when it is destroyed.
        return {};
    }
    // The painter must end before the pixmap is copied into the icon, so that all the painting is
    // in it.
    p.end();
    return QIcon(pixmap);
}
