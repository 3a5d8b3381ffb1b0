#include "ui/Pictures.h"

#include "support/Logging.h"
#include "ui/Resources.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

QString Pictures::ResourcePath(const QString& name) {
    Resources::Init();
    return QStringLiteral(":/pictures/") + name + QStringLiteral(".svg");
}

QPixmap Pictures::Named(const QString& name) {
    static QHash<QString, QPixmap> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd())
        return *found;

    QPixmap picture;
    QSvgRenderer drawing(ResourcePath(name));
    if (!drawing.isValid()) {
        Logging::Log(QStringLiteral("Picture not found: ") + name);
    } else {
        const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
        const QSize size = drawing.defaultSize();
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
    loaded.insert(name, picture);
    return picture;
}
