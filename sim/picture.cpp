/*
 * Paints an illustration in layers and encodes it as PNG in memory. One seeded random generator is
 * passed by reference through the background, vessel and cells, so each layer continues the
 * sequence where the last one stopped. Adding, removing or reordering a draw therefore changes
 * what is painted after it. The frame comes last and uses no random values.
 */
#include "picture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace {

QColor hueColor(QRandomGenerator &random, int saturation, int value, int alpha = 255)
{
    return QColor::fromHsv(random.bounded(360), saturation, value, alpha);
}

void paintBackground(QPainter &painter, QRandomGenerator &random, const QRectF &area)
{
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0, hueColor(random, 90, 250));
    gradient.setColorAt(1, hueColor(random, 140, 120));
    painter.fillRect(area, gradient);
}

// Cell-like discs, as in a schematic of tissue.
void paintCells(QPainter &painter, QRandomGenerator &random, const QRectF &area)
{
    for (int i = 0; i < 9; ++i) {
        // The radius runs from 18 to 53, since bounded(36) yields 0 to 35. Only the centre is kept
        // inside the area, so discs may be cut off at the edges.
        const qreal radius = 18 + random.bounded(36);
        const QPointF centre(area.left() + random.bounded(int(area.width())),
                             area.top() + random.bounded(int(area.height())));
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, hueColor(random, 60, 255, 230));
        gradient.setColorAt(0.7, hueColor(random, 180, 200, 200));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, radius, radius);
        painter.setBrush(QColor(60, 30, 90, 180));
        painter.drawEllipse(centre, radius / 4, radius / 4);
    }
}

// A winding vessel across the picture.
void paintVessel(QPainter &painter, QRandomGenerator &random, const QRectF &area)
{
    QPainterPath path(QPointF(area.left(), area.center().y()));
    // The control points take x straight from the width, which relies on the area starting at 0.
    // The end point lies from 30 above to 29 below the middle.
    path.cubicTo(QPointF(area.width() * 0.3, random.bounded(int(area.height()))),
                 QPointF(area.width() * 0.6, random.bounded(int(area.height()))),
                 QPointF(area.right(), area.center().y() + random.bounded(60) - 30));
    // Without NoBrush, drawPath() would also fill the shape enclosed by the curve.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(200, 40, 50, 220), 22, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(255, 140, 140, 200), 8, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(path);
}

void paintFrame(QPainter &painter, const QRectF &area)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 160), 3));
    painter.drawRoundedRect(area.adjusted(12, 12, -12, -12), 18, 18);
}

} // namespace

QByteArray paintIllustrationPng(quint32 seed, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(0, 0, width, height);
        // The new image has undefined contents, so the opaque background must come first and cover
        // all of it.
        paintBackground(painter, random, area);
        paintVessel(painter, random, area);
        paintCells(painter, random, area);
        paintFrame(painter, area);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray brokenPngBytes()
{
    // A PNG opens with 8 signature bytes and a 25-byte header chunk, 33 in all. Keeping 40 cuts
    // inside the next chunk's length and type fields, so the start is recognised but no pixel data
    // follows.
    QByteArray bytes = paintIllustrationPng(7, 64, 48).left(40);
    bytes.append("-- the rest of this picture was lost on the way --");
    return bytes;
}
