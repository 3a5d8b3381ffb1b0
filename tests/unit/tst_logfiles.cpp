// The log window's parts that need no window: the date pop-up's rows, the line index over a day
// file, the mail to the maker and copying a day file.
#include "TestFiles.h"
#include "support/LogFolder.h"
#include "support/LogLineIndex.h"
#include "support/LogMail.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

namespace {

QByteArray mHash(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result();
}

QStringList mNames(const QList<LogFolder::Entry>& entries) {
    QStringList names;
    for (const LogFolder::Entry& entry : entries)
        names.append(entry.mName);
    return names;
}

// A log line as logging writes it.
QByteArray mLogLine(qint64 n, const QByteArray& message) {
    return QByteArray("2022-05-03 14:03:21.2500000000 CEST\t") + message + ' ' + QByteArray::number(n) + '\n';
}

} // namespace

class TestLogFiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir mTemp;

private slots:
    void initTestCase() { QVERIFY(mTemp.isValid()); }

    void popupEntries_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("the Part's three days, newest first")
            << QStringList{"2022-05-01.log", "2022-05-03.log", "2022-05-02.log"}
            << QStringList{"2022-05-03", "2022-05-02", "2022-05-01"};
        QTest::newRow("Notes.LOG listed as Notes, Log.txt not listed")
            << QStringList{"Notes.LOG", "Log.txt", "2022-05-01.log"} << QStringList{"Notes", "2022-05-01"};
        QTest::newRow("suffix in any case")
            << QStringList{"a.Log", "b.lOG", "c.LOG", "d.log"} << QStringList{"d", "c", "b", "a"};
        QTest::newRow("every .log removed, in any case")
            << QStringList{"x.LOG.log", "backup.log.Log"} << QStringList{"x", "backup"};
        QTest::newRow("only the last four characters decide")
            << QStringList{"2022-05-01.log.bak", "log", "2022-05-01.logs", "catalog"} << QStringList{};
        QTest::newRow("sorted without regard to case")
            << QStringList{"beta.log", "Alpha.log", "gamma.log", "Delta.log"}
            << QStringList{"gamma", "Delta", "beta", "Alpha"};
        QTest::newRow("across years and months")
            << QStringList{"2021-12-31.log", "2022-01-01.log", "2020-06-15.log"}
            << QStringList{"2022-01-01", "2021-12-31", "2020-06-15"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void popupEntries() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, rows);
        QCOMPARE(mNames(LogFolder::PopupEntries(files)), rows);
    }

    void popupEntriesKeepTheFileName() {
        const QList<LogFolder::Entry> entries = LogFolder::PopupEntries({"Notes.LOG", "2022-05-01.log"});
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0), (LogFolder::Entry{"Notes", "Notes.LOG"}));
        QCOMPARE(entries.at(1), (LogFolder::Entry{"2022-05-01", "2022-05-01.log"}));
    }

    void folderListing() {
        const QString folder = mTemp.filePath("listing");
        QVERIFY(QDir().mkpath(folder + "/2022-05-09.log")); // a folder is not a day
        WriteFile(folder + "/2022-05-01.log", "a\n");
        WriteFile(folder + "/2022-05-03.log", "b\n");
        WriteFile(folder + "/Log.txt", "c\n");
        QVERIFY(QFile::link(folder + "/2022-05-01.log", folder + "/2022-05-02.log"));
        QVERIFY(QFile::link(folder + "/missing", folder + "/2022-05-04.log"));
        QCOMPARE(mNames(LogFolder::List(folder)), (QStringList{"2022-05-03", "2022-05-02", "2022-05-01"}));
        QVERIFY(LogFolder::List(mTemp.filePath("no such folder")).isEmpty());
    }

    void lineIndex_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("one line") << QByteArray("one\n") << QStringList{"one"};
        QTest::newRow("last line without line feed") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("empty lines") << QByteArray("\n\nx\n\n") << QStringList{"", "", "x", ""};
        QTest::newRow("carriage returns") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("tabs and UTF-8")
            << QByteArray("t\tab\n\xc3\xa9t\xc3\xa9\n") << QStringList{"t\tab", "été"};
    }
    void lineIndex() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        LogLineIndex index;
        QVERIFY(index.Open(WriteFile(mTemp.filePath("small.log"), content)));
        QVERIFY(index.WaitForComplete(10000));
        QCOMPARE(index.LineCount(), qint64(lines.size()));
        QCOMPARE(index.Size(), qint64(content.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(index.Line(i), lines.at(i));
        QCOMPARE(index.Line(lines.size()), QString());
        QCOMPARE(index.Line(-1), QString());
    }

    void lineIndexOfManyLines() {
        // Lines of differing lengths, across many notes and several reading pieces.
        QByteArray content;
        constexpr qint64 kLines = 200000;
        QList<qint64> starts;
        for (qint64 i = 0; i < kLines; ++i) {
            starts.append(content.size());
            content += mLogLine(i, QByteArray(int(i % 37), 'x'));
        }
        LogLineIndex index;
        QSignalSpy completed(&index, &LogLineIndex::Completed);
        QVERIFY(index.Open(WriteFile(mTemp.filePath("many.log"), content)));
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().first().toLongLong(), kLines);
        QVERIFY(index.IsComplete());
        for (qint64 line : {qint64(0), qint64(1), qint64(127), qint64(128), qint64(129), qint64(65535),
                            qint64(123457), kLines - 1}) {
            QCOMPARE(index.LineStart(line), starts.at(line));
            QCOMPARE(index.Line(line),
                     QString::fromUtf8(mLogLine(line, QByteArray(int(line % 37), 'x')).chopped(1)));
            QCOMPARE(index.LineOfOffset(starts.at(line)), line);
            QCOMPARE(index.LineOfOffset(starts.at(line) + 5), line);
        }
        QCOMPARE(index.LineStart(kLines), qint64(content.size()));
    }

    void lineIndexShowsTheFileAsOpened() {
        const QString path = WriteFile(mTemp.filePath("growing.log"), "first\nsecond\n");
        LogLineIndex index;
        QVERIFY(index.Open(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("third\n");
        file.close();
        QVERIFY(index.WaitForComplete(10000));
        QCOMPARE(index.LineCount(), qint64(2));
        QVERIFY(index.Open(path)); // reloaded
        QVERIFY(index.WaitForComplete(10000));
        QCOMPARE(index.LineCount(), qint64(3));
        QCOMPARE(index.Line(2), QString("third"));
    }

    void lineIndexOfUnreadableFile() {
        LogLineIndex index;
        QVERIFY(!index.Open(mTemp.filePath("no such file.log")));
        QVERIFY(!index.ErrorString().isEmpty());
        QVERIFY(!index.IsOpen());
        QCOMPARE(index.LineCount(), qint64(0));
    }

    void find_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qint64>("found");
        const QByteArray abc("alpha\nBeta\ngamma\nbeta\n"); // Beta at 6, beta at 17
        QTest::newRow("forward from the start") << abc << "beta" << qint64(0) << true << qint64(6);
        QTest::newRow("forward at the offset itself") << abc << "beta" << qint64(6) << true << qint64(6);
        QTest::newRow("forward past the first") << abc << "beta" << qint64(7) << true << qint64(17);
        QTest::newRow("forward wraps around") << abc << "beta" << qint64(18) << true << qint64(6);
        QTest::newRow("backward from the end") << abc << "BETA" << qint64(abc.size()) << false << qint64(17);
        QTest::newRow("backward before the offset") << abc << "beta" << qint64(17) << false << qint64(6);
        QTest::newRow("backward wraps around") << abc << "beta" << qint64(6) << false << qint64(17);
        QTest::newRow("not there") << abc << "delta" << qint64(0) << true << qint64(-1);
        QTest::newRow("empty text") << abc << "" << qint64(0) << true << qint64(-1);
        QTest::newRow("across a line feed") << abc << "a\nB" << qint64(0) << true << qint64(4);
        QTest::newRow("tab") << QByteArray("x\ty") << "\t" << qint64(0) << true << qint64(1);
        QTest::newRow("non-ASCII exactly") << QByteArray("caf\xc3\xa9 CAF\xc3\x89") << QString::fromUtf8("é")
                                           << qint64(0) << true << qint64(3);
    }
    void find() {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(qint64, from);
        QFETCH(bool, forward);
        QFETCH(qint64, found);
        QCOMPARE(LogLineIndex::FindIn(content, text, from, forward), found);
        LogLineIndex index;
        QVERIFY(index.Open(WriteFile(mTemp.filePath("find.log"), content)));
        QCOMPARE(index.Find(text, from, forward), found);
    }

    void findAcrossReadingPieces() {
        // The text straddles the boundary of the 4 MiB pieces the search reads.
        QByteArray content(4 * 1024 * 1024 - 3, 'x');
        content += "needle";
        content += QByteArray(5000, 'y');
        LogLineIndex index;
        QVERIFY(index.Open(WriteFile(mTemp.filePath("pieces.log"), content)));
        QCOMPARE(index.Find("NEEDLE", 0, true), qint64(4 * 1024 * 1024 - 3));
        QCOMPARE(index.Find("needle", content.size(), false), qint64(4 * 1024 * 1024 - 3));
        std::atomic<bool> cancel{true};
        QCOMPARE(index.Find("needle", 0, true, &cancel), qint64(-1));
    }

    void subjectAndBody() {
        QCOMPARE(LogMail::Subject("2022-05-03", "Rosetta, macOS 12.3.1 (Build 21E258)"),
                 QString("Wrenbox Log of 2022-05-03, Rosetta, macOS 12.3.1 (Build 21E258)"));
        QCOMPARE(LogMail::BodyHead(), QString("\n\nAdd any comments above this line ------\n\n"));
    }

    void encodedMailto_data() {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("encoded"); // must appear in the URL
        QTest::newRow("ampersand") << "Send: a&b" << QStringList{"a%26b"};
        QTest::newRow("hash") << "Response: *M#1" << QStringList{"%2AM%231"};
        QTest::newRow("percent") << "duty 50%" << QStringList{"50%25"};
        QTest::newRow("tab and space") << "12:00\tSend: M" << QStringList{"12%3A00%09Send%3A%20M"};
        QTest::newRow("line ends") << "a\nb" << QStringList{"a%0D%0Ab"};
        QTest::newRow("non-ASCII") << QString::fromUtf8("Température 25 °C, 電圧")
                                   << QStringList{"Temp%C3%A9rature", "%C2%B0C", "%E9%9B%BB%E5%9C%A7"};
        QTest::newRow("question mark and equals") << "a?b=c" << QStringList{"a%3Fb%3Dc"};
        QTest::newRow("plus") << "1+1" << QStringList{"1%2B1"};
    }
    void encodedMailto() {
        QFETCH(QString, log);
        QFETCH(QStringList, encoded);
        const QString subject = LogMail::Subject("2022-05-03", "Linux & Co #1, 100%");
        const QString body = LogMail::BodyHead() + log;
        const QByteArray url = LogMail::MailtoUrl(LogMail::kSupportAddress, subject, body);
        QVERIFY(url.startsWith("mailto:support@brindlewick.com?subject=Wrenbox%20Log%20of%202022-05-03%2C%"
                               "20Linux%20%26%20Co%20%231%2C%20100%25&body="));
        for (const QString& part : encoded)
            QVERIFY2(url.contains(part.toLatin1()), url.constData());
        // One "&" and one "?" separate the fields; nothing else stands unencoded.
        QCOMPARE(url.count('&'), 1);
        QCOMPARE(url.count('?'), 1);
        QVERIFY(!url.contains('#'));
        QVERIFY(!url.contains(' '));
        QVERIFY(!url.contains('\t'));
        QVERIFY(!url.contains('\n'));
        for (char c : url)
            QVERIFY(uchar(c) < 128);
        // A mail program reading the URL gets the texts back, line ends as CR LF.
        const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
        QVERIFY(parsed.isValid());
        QCOMPARE(parsed.scheme(), QString("mailto"));
        QCOMPARE(parsed.path(), LogMail::kSupportAddress);
        const QUrlQuery query(parsed);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), subject);
        QString expectedBody = body;
        expectedBody.replace("\n", "\r\n");
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded), expectedBody);
    }

    void boundedBody_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("leftOut");
        QTest::addColumn<bool>("knownCount");
        // Each line "line NNNNN" encodes to 12 bytes + 6 for its CR LF.
        QTest::newRow("everything fits") << 10 << 1000 << qint64(0) << false;
        QTest::newRow("exactly fits") << 10 << 10 * 18 << qint64(0) << false;
        QTest::newRow("some left out") << 1000 << 2000 << qint64(-1) << false;
        QTest::newRow("some left out, count known") << 1000 << 2000 << qint64(-1) << true;
        QTest::newRow("room for the notice only") << 50 << 140 << qint64(50) << false;
    }
    void boundedBody() {
        QFETCH(int, lines);
        QFETCH(int, limit);
        QFETCH(qint64, leftOut);
        QFETCH(bool, knownCount);
        QByteArray log;
        for (int i = 0; i < lines; ++i)
            log += QStringLiteral("line %1\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
        const QString path = "/logs/2022-05-03.log";
        const LogMail::Excerpt excerpt = LogMail::NewestLines(log, path, limit, knownCount ? lines : -1);
        QVERIFY2(LogMail::Encode(excerpt.mText).size() <= limit, qPrintable(excerpt.mText));
        const QStringList shown = excerpt.mText.split('\n');
        if (leftOut == 0) {
            QCOMPARE(excerpt.mLinesLeftOut, qint64(0));
            QCOMPARE(excerpt.mText, QString::fromLatin1(log.chopped(1)));
            return;
        }
        QVERIFY(excerpt.mLinesLeftOut > 0);
        if (leftOut > 0)
            QCOMPARE(excerpt.mLinesLeftOut, leftOut);
        // The first line says how many were left out and where the whole log is; the newest lines
        // follow, whole, ending with the last.
        QCOMPARE(shown.first(), LogMail::LeftOutNotice(excerpt.mLinesLeftOut, path));
        QCOMPARE(shown.size() - 1 + excerpt.mLinesLeftOut, qint64(lines));
        if (shown.size() > 1) {
            QCOMPARE(shown.last(), QStringLiteral("line %1").arg(lines - 1, 5, 10, QLatin1Char('0')));
            QCOMPARE(shown.at(1),
                     QStringLiteral("line %1").arg(excerpt.mLinesLeftOut, 5, 10, QLatin1Char('0')));
        }
        // As many as fit: one more line would not.
        QVERIFY(LogMail::Encode(excerpt.mText).size() + 18 > limit - 64);
    }

    void boundedBodyOfALargeLog() {
        QByteArray log;
        for (int i = 0; i < 100000; ++i)
            log += mLogLine(i, "Response: *M,1.234,0,0,5.00,0.10,0.00,0A & 50% #");
        const LogMail::Excerpt excerpt = LogMail::NewestLines(log, "/x/2022-05-03.log");
        const qsizetype encoded = LogMail::Encode(excerpt.mText).size();
        QVERIFY(encoded <= LogMail::kMaxEncodedBody);
        QVERIFY(encoded > LogMail::kMaxEncodedBody - 400);
        QVERIFY(excerpt.mText.startsWith(LogMail::LeftOutNotice(excerpt.mLinesLeftOut, "/x/2022-05-03.log") +
                                         "\n"));
        QCOMPARE(excerpt.mLinesLeftOut + excerpt.mText.count('\n'), qint64(100000));
        QVERIFY(excerpt.mText.endsWith(" 99999"));
    }

    void leftOutNotice() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(LogMail::LeftOutNotice(1, "/l/a.log"),
                 QString("1 earlier line was left out; the whole log is /l/a.log"));
        QCOMPARE(LogMail::LeftOutNotice(1234567, "/l/a.log"),
                 QString("1,234,567 earlier lines were left out; the whole log is /l/a.log"));
        QLocale::setDefault(QLocale::c());
    }

    void xdgEmailArguments() {
        QCOMPARE(LogMail::XdgEmailArguments("s@x", "Subj & #", "Body\n%", "/logs/2022-05-03.log"),
                 (QStringList{"--utf8", "--subject", "Subj & #", "--body", "Body\n%", "--attach",
                              "/logs/2022-05-03.log", "s@x"}));
    }

    void copyLargeFile() {
        // 200 MB of log lines: copied byte for byte, through pieces, whatever the size.
        const QString source = mTemp.filePath("large.log");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray block;
            for (int i = 0; i < 20000; ++i)
                block += mLogLine(i, QByteArray::fromRawData("Response: *M,1.234 \xc3\xa9\t&%#", 26));
            while (file.size() < 200LL * 1024 * 1024)
                QVERIFY(file.write(block) == block.size());
        }
        const QString target = WriteFile(mTemp.filePath("Log.txt"), "an older file to be replaced");
        QString error;
        QVERIFY2(LogFolder::CopyBytes(source, QFileInfo(source).size(), target, &error), qPrintable(error));
        QCOMPARE(QFileInfo(target).size(), QFileInfo(source).size());
        QCOMPARE(mHash(target), mHash(source));
        QFile::remove(source);
        QFile::remove(target);
    }

    void copyOnlyTheBytesShown() {
        const QString source = WriteFile(mTemp.filePath("part.log"), "shown\nadded later\n");
        const QString target = mTemp.filePath("part.txt");
        QVERIFY(LogFolder::CopyBytes(source, 6, target, nullptr));
        QCOMPARE(ReadFile(target), QByteArray("shown\n"));
    }

    void copyFailuresLoseNothing() {
        const QString source = WriteFile(mTemp.filePath("keep.log"), "the log\n");
        // A target that cannot be written: its folder does not exist.
        QString error;
        QVERIFY(!LogFolder::CopyBytes(source, 8, mTemp.filePath("no such folder/Log.txt"), &error));
        QVERIFY(!error.isEmpty());
        // A source that cannot be read leaves an existing target as it was.
        const QString target = WriteFile(mTemp.filePath("existing.txt"), "precious");
        error.clear();
        QVERIFY(!LogFolder::CopyBytes(mTemp.filePath("gone.log"), 8, target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(ReadFile(target), QByteArray("precious"));
        // A source shorter than expected: the target stays as it was too.
        QVERIFY(!LogFolder::CopyBytes(source, 100, target, &error));
        QCOMPARE(ReadFile(target), QByteArray("precious"));
        QCOMPARE(ReadFile(source), QByteArray("the log\n"));
        // A cancelled copy: the same, and no half-written file is left beside it.
        const std::atomic<bool> cancelled(true);
        error.clear();
        QVERIFY(!LogFolder::CopyBytes(source, 8, target, &error, &cancelled));
        QVERIFY(!error.isEmpty());
        QCOMPARE(ReadFile(target), QByteArray("precious"));
        QCOMPARE(QDir(mTemp.path()).entryList({"existing.txt*"}, QDir::Files | QDir::Hidden),
                 QStringList{"existing.txt"});
    }
};

QTEST_GUILESS_MAIN(TestLogFiles)
#include "tst_logfiles.moc"
