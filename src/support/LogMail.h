#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// What the log window hands the mail program to send a day file to the maker, composed
// without any window: the subject and body of the Part, a correctly percent-encoded mailto URL,
// and, since no mail program takes a URL of hundreds of megabytes, a body bounded to the newest
// lines that fit, or xdg-email's arguments with the day file attached.
class LogMail {
public:
    static const QString kSupportAddress;
    // The most the percent-encoded body of a mailto URL may take.
    static constexpr qsizetype kMaxEncodedBody = 64 * 1024;

    // "Wrenbox Log of <date>, <system>".
    static QString Subject(const QString& date, const QString& system);
    // Two line feeds, the separator line "Add any comments above this line ------", two line feeds.
    static QString BodyHead();

    // A header value of a mailto URL: UTF-8, every byte but letters, digits and "-._~"
    // percent-encoded, line ends sent as CR LF (%0D%0A).
    static QByteArray Encode(const QString& text);
    // mailto:<address>?subject=<subject>&body=<body>, encoded.
    static QByteArray MailtoUrl(const QString& address, const QString& subject, const QString& body);

    struct Excerpt {
        QString mText;            // the notice line when lines were left out, then the lines
        qint64 mLinesLeftOut = 0; // older lines not in the text
    };
    // The newest whole lines of a log whose encoded form, with the notice, fits maxEncoded bytes.
    // The notice, "<n> earlier lines were left out; the whole log is <path>", comes first, and only
    // when lines were left out.
    // lineCount, when known (-1: not), spares counting the lines left out.
    static Excerpt NewestLines(QByteArrayView log, const QString& wholeLogPath,
                               qsizetype maxEncoded = kMaxEncodedBody, qint64 lineCount = -1);
    static QString LeftOutNotice(qint64 count, const QString& wholeLogPath);
    // The encoded size of some bytes, as Encode would make them (line feeds not counted as CR LF).
    static qsizetype EncodedSize(QByteArrayView bytes);

    // The arguments of xdg-email for a mail with an attached file.
    static QStringList XdgEmailArguments(const QString& address, const QString& subject, const QString& body,
                                         const QString& attachment);
};
