#include "app/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

const QString kSourceLanguage = QStringLiteral("en");

// "de_AT", "de-AT" and "de" all give "de".
QString LanguageCode(const QString& name) {
    const QLocale locale(name);
    if (locale.language() == QLocale::C)
        return name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    return locale.name().section(QLatin1Char('_'), 0, 0);
}

// The translators installed here are children of the application object by this name, so that a
// later call finds and replaces them there and they end with the application.
const QString kTranslatorName = QStringLiteral("wrenbox-translation");

} // namespace

QStringList Translations::Available() {
    QStringList codes;
    const QStringList files = QDir(QStringLiteral(":/i18n")).entryList({QStringLiteral("wrenbox_*.qm")});
    for (const QString& file : files)
        codes.append(file.mid(8, file.size() - 8 - 3));
    return codes;
}

QString Translations::Choose(const QString& requested, const QStringList& uiLanguages) {
    const QStringList available = Available();
    if (!requested.isEmpty()) {
        const QString code = LanguageCode(requested);
        return available.contains(code) ? code : kSourceLanguage;
    }
    for (const QString& language : uiLanguages) {
        const QString code = LanguageCode(language);
        // An English system wants English even where it lists another language further down.
        if (code == kSourceLanguage || available.contains(code))
            return code;
    }
    return kSourceLanguage;
}

QString Translations::Install(const QString& requested) {
    const QString language = Choose(requested, QLocale::system().uiLanguages());
    InstallLanguage(language);
    return language;
}

void Translations::InstallLanguage(const QString& language) {
    QCoreApplication* application = QCoreApplication::instance();
    const QList<QTranslator*> installed =
        application ? application->findChildren<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly)
                    : QList<QTranslator*>();
    for (QTranslator* translator : installed) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    // The system's own locale stays the default where it speaks the chosen language (de_AT for
    // German, the C locale of a bare system for English); otherwise numbers and dates follow the
    // chosen language.
    const QLocale system = QLocale::system();
    const bool systemSpeaksIt = LanguageCode(system.name()) == language ||
                                (language == kSourceLanguage && system.language() == QLocale::C);
    QLocale::setDefault(systemSpeaksIt ? system : QLocale(language));
    if (language == kSourceLanguage || application == nullptr)
        return;

    auto load = [application](const QString& file, const QString& folder) {
        auto* translator = new QTranslator(application);
        translator->setObjectName(kTranslatorName);
        if (!translator->load(file, folder) || !QCoreApplication::installTranslator(translator))
            delete translator;
    };
    // Qt's own texts (standard buttons and dialogs) first, so that ours win where both translate.
    load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    load(QStringLiteral("wrenbox_") + language, QStringLiteral(":/i18n"));
}
