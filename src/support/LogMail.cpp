#include "support/LogMail.h"

#include "support/NumberPattern.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <limits>

const QString LogMail::kSupportAddress = QStringLiteral("support@brindlewick.com");

namespace {

bool mUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

QString LogMail::Subject(const QString& date, const QString& system) {
    return QStringLiteral("Wrenbox Log of ") + date + QStringLiteral(", ") + system;
}

QString LogMail::BodyHead() {
    return QStringLiteral("\n\nAdd any comments above this line ------\n\n");
}

QByteArray LogMail::Encode(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return lines.toUtf8().toPercentEncoding();
}

QByteArray LogMail::MailtoUrl(const QString& address, const QString& subject, const QString& body) {
    return QByteArrayLiteral("mailto:") + address.toUtf8().toPercentEncoding("@") +
           QByteArrayLiteral("?subject=") + Encode(subject) + QByteArrayLiteral("&body=") + Encode(body);
}

qsizetype LogMail::EncodedSize(QByteArrayView bytes) {
    qsizetype size = 0;
    for (char c : bytes)
        size += mUnreserved(c) ? 1 : 3;
    return size;
}

QString LogMail::LeftOutNotice(qint64 count, const QString& wholeLogPath) {
    const QString number = NumberPattern::Format(double(count), "0,", QLocale());
    return (count == 1 ? QStringLiteral("1 earlier line was left out")
                       : number + QStringLiteral(" earlier lines were left out")) +
           QStringLiteral("; the whole log is ") + wholeLogPath;
}

LogMail::Excerpt LogMail::NewestLines(QByteArrayView log, const QString& wholeLogPath, qsizetype maxEncoded,
                                      qint64 lineCount) {
    Excerpt excerpt;
    if (log.isEmpty())
        return excerpt;
    // Room for the notice with the longest count it could need.
    const qsizetype noticeCost =
        EncodedSize(LeftOutNotice(std::numeric_limits<qint64>::max(), wholeLogPath).toUtf8()) + 6;
    qsizetype end = log.size();
    if (log.at(end - 1) == '\n')
        --end; // the last line's own line feed
    const char* data = log.data();

    // All of it, when it fits: every line feed becomes CR LF (3 bytes encoded become 6).
    if (end <= maxEncoded) {
        const QByteArrayView all = log.first(end);
        if (EncodedSize(all) + 3 * all.count('\n') + 6 <= maxEncoded) {
            excerpt.mText = QString::fromUtf8(all);
            return excerpt;
        }
    }

    // Whole lines from the newest back, while they fit: [keptFrom, end); end + 1 keeps none.
    qsizetype keptFrom = end + 1;
    qsizetype used = 0;
    qint64 keptLines = 0;
    for (qsizetype lineEnd = end;;) {
        qsizetype lineStart = lineEnd;
        // A line longer than the room cannot fit whatever it holds: stop looking for its start.
        while (lineStart > 0 && data[lineStart - 1] != '\n' && lineEnd - lineStart <= maxEncoded)
            --lineStart;
        if (lineStart > 0 && data[lineStart - 1] != '\n')
            break;
        const qsizetype cost = EncodedSize(log.sliced(lineStart, lineEnd - lineStart)) + 6;
        if (used + cost + (lineStart > 0 ? noticeCost : 0) > maxEncoded)
            break;
        used += cost;
        keptFrom = lineStart;
        ++keptLines;
        if (lineStart == 0)
            break;
        lineEnd = lineStart - 1;
    }

    if (keptFrom == 0) {
        excerpt.mText = QString::fromUtf8(log.first(end));
        return excerpt;
    }
    const qsizetype counted = std::min(keptFrom, end);
    qint64 leftOut = keptFrom > end ? 1 : 0; // the newest line, when even it did not fit
    if (lineCount >= 0)
        leftOut = lineCount - keptLines;
    for (qsizetype pos = 0; lineCount < 0 && pos < counted;) {
        const void* feed = std::memchr(data + pos, '\n', size_t(counted - pos));
        if (!feed)
            break;
        ++leftOut;
        pos = (static_cast<const char*>(feed) - data) + 1;
    }
    excerpt.mLinesLeftOut = leftOut;
    excerpt.mText = LeftOutNotice(leftOut, wholeLogPath);
    if (keptFrom <= end)
        excerpt.mText += QLatin1Char('\n') + QString::fromUtf8(log.sliced(keptFrom, end - keptFrom));
    return excerpt;
}

QStringList LogMail::XdgEmailArguments(const QString& address, const QString& subject, const QString& body,
                                       const QString& attachment) {
    return {QStringLiteral("--utf8"),
            QStringLiteral("--subject"),
            subject,
            QStringLiteral("--body"),
            body,
            QStringLiteral("--attach"),
            attachment,
            address};
}
