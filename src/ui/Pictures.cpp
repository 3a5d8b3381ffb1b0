/*
 * Renders named SVG pictures from the resources into pixmaps at the screen's pixel ratio, and
 * keeps each pixmap in Qt's pixmap cache under a prefixed key.
 */
#include "ui/Pictures.h"

#include "support/Logging.h"
#include "ui/Resources.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

QString Pictures::ResourcePath(const QString& name) {
    Resources::Init();
    return QStringLiteral(":/pictures/") + name + QStringLiteral(".svg");
}

QPixmap Pictures::Named(const QString& name) {
    // Drawn once and kept in Qt's pixmap cache: the logos are painted on every repaint.
    const QString key = QStringLiteral("wrenbox-picture:") + name;
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    QPixmap picture;
    QSvgRenderer drawing(ResourcePath(name));
    // A missing picture is logged, and the empty pixmap is cached too, so the log line comes back
    // only after eviction.
    if (!drawing.isValid()) {
        Logging::Log(QStringLiteral("Picture not found: ") + name);
    } else {
        const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
        const QSize size = drawing.defaultSize();
        // Example: default size 113x20 at ratio 2 gives a 226x40 image, which setDevicePixelRatio
        // makes paint at 113x20 logical pixels.
        QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.render(&painter);
        }
        image.setDevicePixelRatio(ratio);
        picture = QPixmap::fromImage(image);
    }
    QPixmapCache::insert(key, picture);
    return picture;
}
