#pragma once

#include <QString>
#include <QStringList>

// The language of the program's texts: English (the source language) or one of the translations
// compiled into the program. Installed before any window or text is made.
class Translations {
public:
    // The language codes with a translation, besides English ("de", ...), from the resources.
    static QStringList Available();
    // The language to use: `requested` (from --lang) when set, else the first of `uiLanguages`
    // (the system's, most wanted first) that has a translation; "en" when none fits.
    static QString Choose(const QString& requested, const QStringList& uiLanguages);
    // Chooses as above with the system's languages, installs the program's and Qt's own
    // translations for it and makes its locale the default one for numbers and dates. Replaces
    // what an earlier call installed. Needs the application object. Returns the language code.
    static QString Install(const QString& requested);
    // Installs `language` exactly ("en" removes every translation), with the same effects.
    static void InstallLanguage(const QString& language);
};
