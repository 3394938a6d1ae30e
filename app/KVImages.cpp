/*
 * Answers an image name with a pixmap or an icon, trying a bundled resource first and a small
 * painting routine second. pixmap() cuts the name down to a key of drawers() and runs the routine
 * found there on a transparent square. icon() builds on pixmap() and adds the faded copy from
 * disabledPixmap(). Both keep their results in static caches without a lock, so calls belong on
 * the main thread, once the application object exists.
 */
#include "KVImages.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <tuple>

namespace {

// The drawing routines use fixed coordinates for a 32 x 32 square centred on (16, 16), so a new
// value here alone would resize the canvas and leave most shapes where they are.
constexpr int kSide = 32;

const QColor kInk(230, 230, 230);
const QColor kSelectedBack(52, 120, 246);
const QColor kRemove(220, 40, 40);
const QColor kProtect(40, 190, 70);

// A disabled button shows its image grey and faint, the way the platform's
// own disabled buttons fade (the style's generated look keeps light images
// just as bright on a dark window).
constexpr int kDisabledOpacityPercent = 35;

using Drawer = std::function<void(QPainter&)>;

void drawBrush(QPainter& p, const QColor& tip)
{
    // A round brush: a handle running to the top right and a coloured tip.
    p.save();
    // After the move to the centre and the turn of -45 degrees, +x runs to the top right, so the
    // whole brush is laid out along one axis. The end of the tip at (-14, 0) lands near (6, 26) on
    // the canvas.
    p.translate(16, 16);
    p.rotate(-45);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(-1, -3, 14, 6), 2, 2);
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(QRectF(-4, -3.5, 4, 7));
    QPainterPath tipPath;
    tipPath.moveTo(-4, -3.5);
    tipPath.cubicTo(-9, -3.5, -13, 0, -14, 0);
    tipPath.cubicTo(-13, 0, -9, 3.5, -4, 3.5);
    tipPath.closeSubpath();
    p.setBrush(tip);
    p.drawPath(tipPath);
    p.restore();
}

void drawEraser(QPainter& p)
{
    p.save();
    p.translate(16, 17);
    p.rotate(-35);
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(QColor(240, 160, 180));
    p.drawRoundedRect(QRectF(-11, -5, 12, 10), 2, 2);
    p.setBrush(QColor(245, 245, 245));
    p.drawRoundedRect(QRectF(1, -5, 10, 10), 2, 2);
    p.restore();
}

void drawArrows(QPainter& p, double angleDegrees, bool both)
{
    p.save();
    p.translate(16, 16);
    p.rotate(-angleDegrees);
    QPen pen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(-11, 0), QPointF(11, 0));
    // dir points outwards, so subtracting it puts the barbs back over the shaft: head(11, 1) draws
    // from (11, 0) to (6, -4.5) and (6, 4.5).
    auto head = [&](double x, double dir) {
        p.drawLine(QPointF(x, 0), QPointF(x - dir * 5, -4.5));
        p.drawLine(QPointF(x, 0), QPointF(x - dir * 5, 4.5));
    };
    head(11, 1);
    if (both)
        head(-11, -1);
    p.restore();
}

void drawAuto(QPainter& p)
{
    QPen pen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, QStringLiteral("A"));
}

void drawFolder(QPainter& p)
{
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(QColor(90, 150, 230));
    QPainterPath path;
    path.moveTo(4, 9);
    path.lineTo(12, 9);
    path.lineTo(14, 12);
    path.lineTo(28, 12);
    path.lineTo(28, 25);
    path.lineTo(4, 25);
    path.closeSubpath();
    p.drawPath(path);
}

void drawDisk(QPainter& p)
{
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(QColor(80, 80, 90));
    p.drawRoundedRect(QRectF(6, 6, 20, 20), 2, 2);
    p.setBrush(kInk);
    p.drawRect(QRectF(10, 6, 12, 7));
    p.drawRect(QRectF(10, 18, 12, 8));
}

void drawClear(QPainter& p)
{
    QPen pen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(9, 9), QPointF(23, 23));
    p.drawLine(QPointF(23, 9), QPointF(9, 23));
}

void drawTurn(QPainter& p, bool forward)
{
    p.save();
    // Redo is undo mirrored: x becomes 32 - x, so the arrow's tip at (10, 12) moves to (22, 12).
    if (forward) {
        p.translate(kSide, 0);
        p.scale(-1, 1);
    }
    QPen pen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(10, 12);
    path.lineTo(20, 12);
    path.cubicTo(28, 12, 28, 25, 20, 25);
    path.lineTo(12, 25);
    p.drawPath(path);
    p.drawLine(QPointF(10, 12), QPointF(15, 7));
    p.drawLine(QPointF(10, 12), QPointF(15, 17));
    p.restore();
}

// Fit: four corner marks pointing outwards.
void drawFit(QPainter& p)
{
    QPen pen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double a = 7, b = 25, l = 6;
    for (const auto& [x, y, dx, dy] : {std::tuple{a, a, 1.0, 1.0}, std::tuple{b, a, -1.0, 1.0},
                                       std::tuple{a, b, 1.0, -1.0}, std::tuple{b, b, -1.0, -1.0}}) {
        p.drawLine(QPointF(x, y), QPointF(x + dx * l, y));
        p.drawLine(QPointF(x, y), QPointF(x, y + dy * l));
    }
    p.drawRect(QRectF(12, 12, 8, 8));
}

// One to one: "1:1".
void drawOneToOne(QPainter& p)
{
    p.setPen(kInk);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(13);
    p.setFont(font);
    p.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, QStringLiteral("1:1"));
}

// A magnifier with a plus or a minus.
void drawZoom(QPainter& p, bool in)
{
    QPen pen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(14, 14), 8, 8);
    p.drawLine(QPointF(20, 20), QPointF(26, 26));
    p.drawLine(QPointF(10, 14), QPointF(18, 14));
    if (in)
        p.drawLine(QPointF(14, 10), QPointF(14, 18));
}

// The tutorial window's close button: a dark rounded plate (the title is drawn over it).
void drawPlate(QPainter& p)
{
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(QColor(85, 85, 85));
    // The half-unit inset puts the one-unit outline on whole pixels; at 0 half of it would be cut
    // off at the edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, kSide - 1, kSide - 1), 5, 5);
}

const QHash<QString, Drawer>& drawers()
{
    // Keys carry neither ".png" nor the "_" of the selected look, as pixmap() removes both before
    // it searches. The table is built on first use and not changed afterwards, so the iterator
    // pixmap() holds stays valid.
    static const QHash<QString, Drawer> table = {
        {"brush", [](QPainter& p) { drawBrush(p, kRemove); }},
        {"protect", [](QPainter& p) { drawBrush(p, kProtect); }},
        {"erase", drawEraser},
        {"autoMode", drawAuto},
        {"horMode", [](QPainter& p) { drawArrows(p, 0, true); }},
        {"verMode", [](QPainter& p) { drawArrows(p, 90, true); }},
        {"skewMode", [](QPainter& p) { drawArrows(p, 45, true); }},
        {"open", drawFolder},
        {"save", drawDisk},
        {"clear", drawClear},
        {"undo", [](QPainter& p) { drawTurn(p, false); }},
        {"redo", [](QPainter& p) { drawTurn(p, true); }},
        {"fit", drawFit},
        {"1b1", drawOneToOne},
        {"zoomIn", [](QPainter& p) { drawZoom(p, true); }},
        {"zoomOut", [](QPainter& p) { drawZoom(p, false); }},
        {"mat-close", drawPlate},
    };
    return table;
}

}  // namespace

namespace KVImages {

QPixmap pixmap(const QString& name)
{
    static QHash<QString, QPixmap> cache;
    // The key is the full name, so a normal image and its selected look are separate entries. Null
    // pixmaps are found here too, which spares a second search for an unknown name.
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;

    QPixmap result;
    const QString resource = QStringLiteral(":/images/") + name;
    // Searched with the full name, so a bundled selected image must bring its own plate. If
    // loading fails, the result stays null and no drawing is tried.
    if (QFile::exists(resource)) {
        result.load(resource);
    } else {
        QString base = name;
        // The order matters, as "_" ends the name only once ".png" is gone: "autoMode_.png"
        // becomes "autoMode_", then "autoMode".
        if (base.endsWith(QStringLiteral(".png")))
            base.chop(4);
        const bool selected = base.endsWith(QLatin1Char('_'));
        if (selected)
            base.chop(1);
        const auto it = drawers().constFind(base);
        if (it != drawers().constEnd()) {
            QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // The plate goes down first to lie under the image. It leaves no pen and a blue brush
            // in the painter, so a drawer has to set the pen and brush it needs.
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(kSelectedBack);
                p.drawRoundedRect(QRectF(1, 1, kSide - 2, kSide - 2), 6, 6);
            }
            (*it)(p);
            p.end();
            result = QPixmap::fromImage(image);
        }
    }
    cache.insert(name, result);
    return result;
}

QPixmap disabledPixmap(const QPixmap& normal)
{
    if (normal.isNull())
        return normal;
    // Unpremultiplied pixels let colour and alpha change on their own; in premultiplied ones a
    // lower alpha would also call for scaled colours.
    QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int grey = qGray(p);
            // Multiplying before dividing keeps the integer result from dropping to 0. kRemove
            // (220, 40, 40) at alpha 255 turns into grey 101 at alpha 89, and an edge pixel of
            // alpha 128 ends at 44.
            line[x] = qRgba(grey, grey, grey, qAlpha(p) * kDisabledOpacityPercent / 100);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // Keeps the shown size equal: a 64 x 64 pixmap with ratio 2 stays 32 x 32 on screen in both
    // looks.
    result.setDevicePixelRatio(normal.devicePixelRatio());
    return result;
}

QIcon icon(const QString& name)
{
    static QHash<QString, QIcon> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    const QPixmap normal = pixmap(name);
    QIcon result;
    if (!normal.isNull()) {
        const QPixmap disabled = disabledPixmap(normal);
        // Each mode is set for both states, so a checked button gets the same images as an
        // unchecked one and Qt has no disabled look to generate.
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            result.addPixmap(normal, QIcon::Normal, state);
            result.addPixmap(normal, QIcon::Active, state);
            result.addPixmap(normal, QIcon::Selected, state);
            result.addPixmap(disabled, QIcon::Disabled, state);
        }
    }
    cache.insert(name, result);
    return result;
}

}  // namespace KVImages
