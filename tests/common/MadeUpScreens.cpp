#include "MadeUpScreens.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

bool UseMadeUpScreens(const QTemporaryDir& folder, const QList<QPair<QString, QRect>>& screens) {
    if (!folder.isValid())
        return false;
    QJsonArray list;
    for (const auto& [name, rect] : screens)
        list.append(QJsonObject{{"name", name},
                                {"x", rect.x()},
                                {"y", rect.y()},
                                {"width", rect.width()},
                                {"height", rect.height()}});
    QFile file(folder.filePath(QStringLiteral("screens.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{"screens", list}}).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
    return true;
}
