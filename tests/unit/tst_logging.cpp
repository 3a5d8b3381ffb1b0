/*
 * Exercises the Logging facility through Qt Test. Each slot points logging at a fresh folder under
 * a temporary home, pins its clock and time zone, logs, and reads the day files back. The checks
 * cover line format, naming day files by UTC date, folding of repeats, the pending backlog,
 * clean-up by age and by folder budget, error reports with stack frames, and throttled lines. init
 * resets Logging, the clock, the zone and the default locale before every slot, so the only state
 * slots share is the enabled reader set in initTestCase. The helpers in the anonymous namespace
 * build fixed instants and zones and split files into lines and message parts; the wrenbox_test
 * functions exist to be thrown from, so that their frames appear by name in error reports.
 */
#include "support/LogMessage.h"
#include "support/Logging.h"
#include "support/Preferences.h"
#include "support/StackWalk.h"
#include "support/ThrottledLogLine.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <cstdio>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wrenbox_test {
// An error type of this program's own namespace, so the tests can check that its demangled name,
// wrenbox_test::CalibrationFault, heads the report; it takes runtime_error's constructors as they
// are.
struct CalibrationFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Exported (not in an anonymous namespace) so that its frame has a name.
[[gnu::noinline]] void ThrowUncaught() {
    // Run on a thread of its own in errorFormFromTerminateHandler, where nothing catches it and
    // std::terminate is reached while this frame is still on the stack.
    throw CalibrationFault("no handler for this");
}

// noinline keeps this frame on the stack, and the error tests expect it as the named location and
// as the first frame line.
[[gnu::noinline]] void FailingHandler() {
    throw CalibrationFault("calibration table is empty");
}

// std::exception is not its first base: a reference to it is not the address of the thrown object.
struct Extra {
    // The virtual destructor makes Extra polymorphic, so MixedFault holds a vtable for it ahead of
    // the runtime_error part.
    virtual ~Extra() = default;
    int mSomething = 1;
};
// runtime_error is the second base, so the std::exception the catch clause sees sits at an offset
// inside the object; the test still expects FailMixed() as the location.
struct MixedFault : Extra, std::runtime_error {
    MixedFault() : std::runtime_error("mixed fault") {}
};
[[gnu::noinline]] void FailMixed() {
    // Thrown by value; the test catches it as const std::exception& two frames further out.
    throw MixedFault();
}

// An int derives from no exception class, so errorFormNamesWhereItWasThrown catches it only with
// catch (...).
[[gnu::noinline]] void ThrowNumber() {
    throw 42;
}

// Throws and catches on its own, as library code does while an error is being handled: as many
// times as the walk remembers, less the throw being handled.
[[gnu::noinline]] int ThrowAndCatchInBetween() {
    int caught = 0;
    // With kRecordedThrows at N, this throws N - 1 times. Together with the fault already being
    // handled, that makes N throws, the number the walk remembers.
    for (int i = 0; i < StackWalk::kRecordedThrows - 1; ++i) {
        try {
            throw std::out_of_range("in between");
        } catch (const std::out_of_range&) {
            ++caught;
        }
    }
    // The caller checks that this equals kRecordedThrows - 1, which confirms that each throw here
    // was caught before returning.
    return caught;
}

// Calls f one frame further in: the frame that catches is not the frame that throws.
[[gnu::noinline]] void CallFromDeeper(void (*f)()) {
    // f throws, so the statement after this call never runs. Its presence still means the call
    // cannot be the function's last act, which keeps this frame on the stack during the throw.
    f();
    // An empty volatile asm the compiler may not drop; it keeps f() from becoming a tail call, and
    // the tests expect this function as the second frame line.
    asm volatile("");
}
} // namespace wrenbox_test

namespace {

// Builds a system_clock instant from the whole seconds of utc plus a separate nanosecond count;
// any milliseconds held by utc are dropped by toSecsSinceEpoch. For 2022-05-03 12:03:21 UTC with
// 250000000 the instant is 1651579401 s and 250000000 ns. That is later shown as ".2500000000".
std::chrono::system_clock::time_point mAt(const QDateTime& utc, qint64 nanosecondOfSecond = 0) {
    // Seconds times 1e9 fits in 64 bits for any date these tests use; the nanoseconds are then cut
    // to the clock's own tick.
    const qint64 seconds = utc.toSecsSinceEpoch();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(seconds * 1000000000LL + nanosecondOfSecond)));
}

// A QDateTime pinned to UTC, so the day and hour passed in are UTC values whatever the machine's
// zone.
QDateTime mUtc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// A custom fixed-offset zone. The id doubles as its name, and the abbreviation is what the log
// line shows, e.g. "P2" for two hours east. Such zones have no daylight-saving changes, so the
// expected times stay plain arithmetic.
QTimeZone mZone(const char* id, int offsetSeconds, const QString& abbreviation) {
    return QTimeZone(QByteArray(id), offsetSeconds, QString::fromLatin1(id), abbreviation);
}

// Reads a file as UTF-8 lines. One trailing newline is chopped first, so a file holding "a\n"
// gives {"a"}, not {"a", ""}. A file that cannot be opened gives an empty list, while an empty
// file gives {""}.
QStringList mLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // Only one newline is removed. A message ending in its own newline therefore still leaves an
    // empty last element, which multiLineMessageUnchanged relies on.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// The message part of each line, or the whole line for the continuation of a multi-line message.
QStringList mMessages(const QStringList& lines) {
    QStringList messages;
    for (const QString& line : lines) {
        // The first tab is the separator, because the timestamp part contains none. Tabs inside
        // the message, as in the "message kept as given" row, survive.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // A line with no tab is a continuation of a multi-line message and is kept whole.
        messages.append(tab < 0 ? line : line.mid(tab + 1));
    }
    return messages;
}

// What the tests hand logging as the "Enable Logging" reader.
std::atomic<bool> mEnabled{true};

// Fills path with size bytes of 'x', replacing what was there; if the file cannot be opened it
// silently does nothing.
void mWriteFile(const QString& path, qint64 size) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
}

} // namespace

// Qt Test case for Logging and its helpers. Each private slot is one test, and each _data slot
// supplies rows to the slot of the same name.
class TestLogging : public QObject {
    Q_OBJECT

private:
    // Root for every slot's log folder and for files placed outside it; it is removed when the
    // test object goes.
    QTemporaryDir mHome;
    // The log folder of the current slot and data row, set anew in init and not created there.
    QString mLogs;

    // Installs a clock that returns this one instant on every call. Time does not move between
    // lines until the slot installs another clock.
    void mUseClock(const QDateTime& utc, qint64 nanosecond = 0) {
        const auto point = mAt(utc, nanosecond);
        Logging::SetClock([point] { return point; });
    }
    // Path of a day file inside the current slot's folder; the name is passed as is, e.g.
    // "2022-05-03.log".
    QString mDayFile(const QString& name) const { return QDir(mLogs).filePath(name); }

private slots:
    // The enabled reader is set once for the whole run and reads mEnabled, which slots toggle to
    // switch logging on or off.
    void initTestCase() {
        QVERIFY(mHome.isValid());
        Logging::SetEnabledReader([] { return mEnabled.load(); });
    }

    // Resets before every slot and data row. Logging goes back to its initial state with no budget
    // reader, the real clock and the default zone, and number formatting goes back to the C
    // locale.
    void init() {
        mEnabled = true;
        Logging::SetFolderBudgetReader({});
        // Reset comes after the budget reader is cleared and before clock and zone are restored.
        // No slot sees pending lines, a destination or an off-for-the-run state left by the
        // previous one.
        Logging::Reset();
        Logging::SetClock({});
        Logging::SetTimeZone(QTimeZone());
        QLocale::setDefault(QLocale::c());
        // The folder name joins the function and the data tag with no separator, spaces in the tag
        // turned to underscores. folding with row "pending A A B" gives
        // "Logs-foldingpending_A_A_B", a folder of its own for each row.
        mLogs = mHome.filePath(QStringLiteral("Logs-%1").arg(QTest::currentTestFunction()) +
                               QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    }

    // Leaves Logging as init would, and also removes the enabled reader, so that nothing points at
    // this file's state after the tests.
    void cleanupTestCase() {
        Logging::SetEnabledReader({});
        Logging::SetFolderBudgetReader({});
        Logging::Reset();
        Logging::SetClock({});
        Logging::SetTimeZone(QTimeZone());
        QLocale::setDefault(QLocale::c());
    }

    // Each row gives a UTC instant, a nanosecond of that second, the zone the line is shown in,
    // the message and the exact expected line.
    void lineFormat_data() {
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<qint64>("nanosecond");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QTimeZone cest = mZone("Test/CEST", 2 * 3600, "CEST");
        // 12:03:21 UTC at +2 is 14:03:21 local; 250000000 ns shows as ".2500000000".
        QTest::newRow("quarter second, CEST")
            << mUtc(2022, 5, 3, 12, 3, 21) << qint64(250000000) << cest << "Send: M"
            << "2022-05-03 14:03:21.2500000000 CEST\tSend: M";
        QTest::newRow("whole second") << mUtc(2022, 5, 3, 12, 3, 21) << qint64(0) << cest << "x"
                                      << "2022-05-03 14:03:21.0000000000 CEST\tx";
        // The fraction has ten digits: the nine nanosecond digits, then a trailing zero, so
        // 123456789 ns shows as ".1234567890".
        QTest::newRow("nanoseconds") << mUtc(2022, 5, 3, 12, 3, 21) << qint64(123456789) << cest << "x"
                                     << "2022-05-03 14:03:21.1234567890 CEST\tx";
        // 23 for the hour shows the 24-hour clock, and 999999999 ns shows as ".9999999990".
        QTest::newRow("24-hour clock, UTC")
            << mUtc(2023, 12, 31, 23, 59, 59) << qint64(999999999) << QTimeZone::utc() << "late"
            << "2023-12-31 23:59:59.9999999990 UTC\tlate";
        // 03:00 UTC on 10 January at -5 is 22:00 on 9 January, so the local date in the line can
        // differ from the UTC day.
        QTest::newRow("west of UTC") << mUtc(2022, 1, 10, 3, 0, 0) << qint64(5000000)
                                     << mZone("Test/EST", -5 * 3600, "EST") << "Response: *M,1"
                                     << "2022-01-09 22:00:00.0050000000 EST\tResponse: *M,1";
        // Leading, trailing and doubled spaces and a tab inside the message are written untouched
        // after the separator tab.
        QTest::newRow("message kept as given")
            << mUtc(2022, 5, 3, 12, 0, 0) << qint64(0) << QTimeZone::utc() << "  tabs\tand  spaces  "
            << "2022-05-03 12:00:00.0000000000 UTC\t  tabs\tand  spaces  ";
    }
    // Checks the same expected line two ways: as Log writes it to the day file, and as
    // LogMessage::Line builds it from a zoned timestamp and nanosecond.
    void lineFormat() {
        QFETCH(QDateTime, utc);
        QFETCH(qint64, nanosecond);
        QFETCH(QTimeZone, zone);
        QFETCH(QString, message);
        QFETCH(QString, expected);

        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(zone);
        mUseClock(utc, nanosecond);
        Logging::Log(message);

        // The file is named from the UTC instant, and the list must hold exactly this one line.
        QCOMPARE(mLines(mDayFile(Logging::DayFileName(utc))), QStringList{expected});
        // utc.toTimeZone(zone) gives LogMessage the local wall time and abbreviation. The
        // nanosecond fits qint32, being below one billion.
        QCOMPARE(LogMessage(message, utc.toTimeZone(zone), qint32(nanosecond)).Line(), expected);
    }

    void logMessageKeepsItsTimestamp_data() {
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<QString>("line");
        // 250 ms past the second, carried in the QDateTime itself rather than as a separate
        // nanosecond count.
        const QDateTime utc = mUtc(2022, 5, 3, 12, 3, 21).addMSecs(250);
        QTest::newRow("UTC") << utc << "2022-05-03 12:03:21.2500000000 UTC\tm";
        // 12:03:21 UTC at -3:30 is 08:33:21 local, shown with the zone's own abbreviation.
        QTest::newRow("fixed offset west")
            << utc.toTimeZone(mZone("Test/Minus330", -(3 * 3600 + 1800), "M330"))
            << "2022-05-03 08:33:21.2500000000 M330\tm";
        // The year is padded to four digits, so 999 shows as "0999".
        QTest::newRow("year 999") << QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), QTimeZone::utc())
                                  << "0999-01-02 03:04:05.0000000000 UTC\tm";
    }
    // A LogMessage built from a timestamp alone keeps that timestamp and its offset. Its
    // nanosecond is the timestamp's milliseconds times 1000000, and its repeat count starts at
    // zero.
    void logMessageKeepsItsTimestamp() {
        QFETCH(QDateTime, timestamp);
        QFETCH(QString, line);
        const LogMessage message("m", timestamp);
        QCOMPARE(message.Message(), QString("m"));
        QCOMPARE(message.Timestamp(), timestamp);
        QCOMPARE(message.Timestamp().offsetFromUtc(), timestamp.offsetFromUtc());
        QCOMPARE(message.Nanosecond(), timestamp.time().msec() * 1000000);
        QCOMPARE(message.Repeats, qint64(0));
        QCOMPARE(message.Line(), line);
        // Utf8Line is Line in UTF-8 with one newline added, the bytes written per line.
        QCOMPARE(message.Utf8Line(), (line + '\n').toUtf8());
    }

    // A LogMessage built from text alone is stamped with the current local time.
    void logMessageNow() {
        const QDateTime before = QDateTime::currentDateTime();
        const LogMessage message("now");
        const QDateTime after = QDateTime::currentDateTime();
        // The timestamp must fall between the two readings taken around construction, with one
        // millisecond of slack below the first.
        QVERIFY(message.Timestamp() >= before.addMSecs(-1) && message.Timestamp() <= after);
        QCOMPARE(message.Timestamp().offsetFromUtc(), before.offsetFromUtc());
        // Compares only up to the seconds and the dot; the fraction and zone are checked by other
        // tests.
        QVERIFY(message.Line().startsWith(message.Timestamp().toString("yyyy-MM-dd HH:mm:ss.")));
    }

    void nonAsciiMessageIsUtf8() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        // Non-ASCII letters and symbols, to show that the file holds the message as UTF-8.
        Logging::Log(QString::fromUtf8("Über 5 µA – Ω"));
        QFile file(mDayFile("2022-05-03.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expected bytes are the UTF-8 encoding of the logged text, followed by a single
        // newline.
        QCOMPARE(file.readAll(), QByteArray("2022-05-03 12:00:00.0000000000 UTC\t\xc3\x9c"
                                            "ber 5 \xc2\xb5"
                                            "A \xe2\x80\x93 \xce\xa9\n"));
    }

    // Uses the platform's Berlin zone, so the abbreviation comes from the time-zone database and
    // is read back from it, not written into the test.
    void platformZoneAbbreviation() {
        const QTimeZone berlin("Europe/Berlin");
        if (!berlin.isValid())
            QSKIP("The time-zone database is not installed");
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(berlin);
        const QDateTime summer = mUtc(2022, 5, 3, 12, 3, 21);
        const QDateTime winter = mUtc(2022, 1, 3, 12, 3, 21);
        // 12:03:21 UTC in May is 14:03:21 in Berlin, and in January it is 13:03:21: two different
        // offsets and abbreviations.
        mUseClock(summer, 250000000);
        Logging::Log("summer");
        mUseClock(winter);
        Logging::Log("winter");
        QCOMPARE(mLines(mDayFile("2022-05-03.log")),
                 QStringList{"2022-05-03 14:03:21.2500000000 " + berlin.abbreviation(summer) + "\tsummer"});
        QCOMPARE(mLines(mDayFile("2022-01-03.log")),
                 QStringList{"2022-01-03 13:03:21.0000000000 " + berlin.abbreviation(winter) + "\twinter"});
        // Guards against a zone database that gives both seasons one abbreviation, which would let
        // a wrong choice pass unseen.
        QVERIFY(berlin.abbreviation(summer) != berlin.abbreviation(winter));
    }

    // No clock or zone is set, since init cleared both, so the line uses the real clock and the
    // system zone.
    void systemClockAndZone() {
        Logging::SetDestination(mLogs);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        Logging::Log("now");
        const QStringList files = QDir(mLogs).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        // The file is named after a UTC day around now.
        QVERIFY(files.first() == Logging::DayFileName(before) ||
                files.first() == Logging::DayFileName(QDateTime::currentDateTimeUtc()));
        const QStringList lines = mLines(mDayFile(files.first()));
        QCOMPARE(lines.size(), 1);
        // Ten fraction digits, then a space and a zone abbreviation that starts with a non-space,
        // then the tab and the message.
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{10} \\S.*\\tnow$"));
        QVERIFY2(form.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    }

    // Each row logs one instant in one zone and gives the UTC-day file name it must go to and the
    // local wall time its line must start with.
    void dayFileAcrossZones_data() {
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("linePrefix");

        // 22:30 UTC on 2 May at +2 is 00:30 on 3 May locally, but the file is that of the UTC day,
        // 2022-05-02.
        QTest::newRow("00:30 at UTC+2 goes to the previous UTC day")
            << mUtc(2022, 5, 2, 22, 30, 0) << mZone("Test/Plus2", 2 * 3600, "P2") << "2022-05-02.log"
            << "2022-05-03 00:30:00";
        // 04:30 UTC on 4 May at -5 is 23:30 on 3 May locally; the file is 2022-05-04.log.
        QTest::newRow("23:30 at UTC-5 goes to the next UTC day")
            << mUtc(2022, 5, 4, 4, 30, 0) << mZone("Test/Minus5", -5 * 3600, "M5") << "2022-05-04.log"
            << "2022-05-03 23:30:00";
        QTest::newRow("new year in UTC")
            << mUtc(2023, 1, 1, 0, 0, 0) << mZone("Test/Minus1", -3600, "M1") << "2023-01-01.log"
            << "2022-12-31 23:00:00";
        QTest::newRow("leap day") << mUtc(2024, 2, 29, 12, 0, 0) << QTimeZone::utc() << "2024-02-29.log"
                                  << "2024-02-29 12:00:00";
    }
    // Checks that the folder holds only the one file and that DayFileName gives the UTC-day name
    // even when handed a time in another zone.
    void dayFileAcrossZones() {
        QFETCH(QDateTime, utc);
        QFETCH(QTimeZone, zone);
        QFETCH(QString, file);
        QFETCH(QString, linePrefix);

        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(zone);
        mUseClock(utc);
        Logging::Log("m");
        QCOMPARE(QDir(mLogs).entryList(QDir::Files), QStringList{file});
        const QStringList lines = mLines(mDayFile(file));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(linePrefix), qPrintable(lines.first()));
        // DayFileName takes the UTC date of its argument, not the local date shown in the line.
        QCOMPARE(Logging::DayFileName(utc.toTimeZone(zone)), file);
    }

    // folderFirst true sets the destination before logging, so each line is written at once. false
    // logs with no destination, so the lines wait pending and are folded when flushed.
    void folding_data() {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("folderFirst");
        QTest::addColumn<QStringList>("expected");

        // Each A is on disk before the next arrives, and lines already written are never folded
        // into a summary.
        QTest::newRow("written lines never fold")
            << QStringList{"A", "A", "A"} << true << QStringList{"A", "A", "A"};
        // Three A then B: the first A is written, the two repeats become one summary line, and B
        // ends the run.
        QTest::newRow("pending A A A B")
            << QStringList{"A", "A", "A", "B"} << false
            << QStringList{"A", "Previous message was repeated 2 more times.", "B"};
        QTest::newRow("pending A A B") << QStringList{"A", "A", "B"} << false
                                       << QStringList{"A", "Previous message was repeated 1 more time.", "B"};
        // Repeats compare regardless of case, and the spelling of the first line of the run is the
        // one kept.
        QTest::newRow("letter case ignored")
            << QStringList{"Send: M", "SEND: m", "send: M", "B"} << false
            << QStringList{"Send: M", "Previous message was repeated 2 more times.", "B"};
        // A run still going at the flush writes only its first line. No summary follows, and
        // PendingCount still reads zero afterwards.
        QTest::newRow("trailing repeats stay counted") << QStringList{"A", "A"} << false << QStringList{"A"};
        // Each run gets its own summary. An A after the B run is a new first line, not a repeat of
        // the earlier A.
        QTest::newRow("runs fold separately")
            << QStringList{"A", "A", "B", "B", "B", "A"} << false
            << QStringList{"A", "Previous message was repeated 1 more time.", "B",
                           "Previous message was repeated 2 more times.", "A"};
        QTest::newRow("no repeats") << QStringList{"A", "B", "A"} << false << QStringList{"A", "B", "A"};
    }
    // In the pending case the slot first checks that something is queued, then sets the
    // destination and flushes explicitly.
    void folding() {
        QFETCH(QStringList, messages);
        QFETCH(bool, folderFirst);
        QFETCH(QStringList, expected);

        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        if (folderFirst)
            Logging::SetDestination(mLogs);
        for (const QString& message : messages)
            Logging::Log(message);
        if (!folderFirst) {
            QVERIFY(Logging::PendingCount() > 0);
            Logging::SetDestination(mLogs);
            Logging::Flush();
        }
        // Whichever path was taken, nothing may be left pending once the lines are on disk.
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), expected);
    }

    // Each row gives a repeat count, the default locale and the summary text expected in it.
    void repeatSummary_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // One repeat takes the singular "time", every other count takes "times".
        QTest::newRow("one") << qint64(1) << "en_US"
                             << "Previous message was repeated 1 more time.";
        QTest::newRow("two") << qint64(2) << "en_US"
                             << "Previous message was repeated 2 more times.";
        // The count is grouped by the default locale: 1024 shows as "1,024" in en_US.
        QTest::newRow("grouped English") << qint64(1024) << "en_US"
                                         << "Previous message was repeated 1,024 more times.";
        // In de_DE the grouping mark is a dot, so 1234567 shows as "1.234.567"; the English words
        // are unchanged.
        QTest::newRow("grouped German") << qint64(1234567) << "de_DE"
                                        << "Previous message was repeated 1.234.567 more times.";
        QTest::newRow("below a thousand") << qint64(999) << "en_US"
                                          << "Previous message was repeated 999 more times.";
    }
    void repeatSummary() {
        QFETCH(qint64, count);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(Logging::RepeatSummary(count), expected);
    }

    // 1025 identical lines, queued with no destination, fold to the first line plus a summary of
    // 1024 more, written as "1,024" under the en_US locale.
    void summaryOfManyRepeatsInTheFile() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        for (int i = 0; i < 1025; ++i)
            Logging::Log("Bytes: 2A");
        Logging::Log("done");
        Logging::SetDestination(mLogs);
        Logging::Flush();
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))),
                 (QStringList{"Bytes: 2A", "Previous message was repeated 1,024 more times.", "done"}));
    }

    // Each pending line keeps its own timestamp. Lines logged on both sides of midnight UTC go to
    // separate day files when flushed later.
    void pendingLinesKeepTheirDays() {
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 23, 59, 59));
        Logging::Log("late");
        mUseClock(mUtc(2022, 5, 4, 0, 0, 1));
        Logging::Log("early");
        Logging::SetDestination(mLogs);
        Logging::Flush();
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), QStringList{"late"});
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-04.log"))), QStringList{"early"});
    }

    // A message with newlines is written as given, with no timestamp on its continuation lines.
    void multiLineMessageUnchanged() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("first\nsecond\n");
        // "first\nsecond\n" plus the line's own newline ends the file with "\n\n"; after mLines
        // chops one, the last element is empty.
        QCOMPARE(mLines(mDayFile("2022-05-03.log")),
                 (QStringList{"2022-05-03 12:00:00.0000000000 UTC\tfirst", "second", ""}));
    }

    // After its file is removed, an earlier day's file is not made again by logging or flushing on
    // a later day.
    void deletedDayFileStaysDeleted() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("one");
        QVERIFY(QFile::remove(mDayFile("2022-05-03.log")));
        mUseClock(mUtc(2022, 5, 4, 12, 0, 0));
        Logging::Log("two");
        Logging::Flush();
        QVERIFY(!QFile::exists(mDayFile("2022-05-03.log")));
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-04.log"))), QStringList{"two"});
        // A line of its own day makes it again.
        mUseClock(mUtc(2022, 5, 4, 23, 0, 0));
        QVERIFY(QFile::remove(mDayFile("2022-05-04.log")));
        Logging::Log("three");
        // The recreated file holds only the new line; "two" went with the removed file.
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-04.log"))), QStringList{"three"});
    }

    // The day file stays open between lines; whatever happened to it at its path meanwhile, the
    // next line goes to the file that is there now.
    void dayFileChangedBetweenLines_data() {
        // change names what is done to the day file between the two lines; atPath lists the
        // messages then at the day file's path, and movedAway those at the aside path.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("atPath");
        QTest::addColumn<QStringList>("movedAway");
        QTest::newRow("removed") << "remove" << QStringList{"second"} << QStringList();
        // The other file arrives under the day file's name by rename, so the open day file is
        // replaced, not written into.
        QTest::newRow("replaced by another file")
            << "replace" << QStringList{"other", "second"} << QStringList();
        // The moved file keeps "first" under its new name, and "second" goes to a new file at the
        // original path.
        QTest::newRow("moved away") << "move" << QStringList{"second"} << QStringList{"first"};
        QTest::newRow("left alone") << "" << QStringList{"first", "second"} << QStringList();
    }

    // After each change the second line must land in whatever file is now at the path, never in
    // the file as it was opened before.
    void dayFileChangedBetweenLines() {
        QFETCH(QString, change);
        QFETCH(QStringList, atPath);
        QFETCH(QStringList, movedAway);
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("first");
        const QString path = mDayFile("2022-05-03.log");
        const QString aside = mLogs + "/aside.txt";
        if (change == "remove") {
            QVERIFY(QFile::remove(path));
        } else if (change == "replace") {
            QFile other(aside);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("2022-05-03 11:00:00.0000000000 UTC\tother\n");
            other.close();
            // POSIX rename swaps the file at the path in one step, replacing what was there.
            QVERIFY(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0);
        } else if (change == "move") {
            QVERIFY(QFile::rename(path, aside));
        }
        Logging::Log("second");
        QCOMPARE(mMessages(mLines(path)), atPath);
        // Only the "move" row leaves a file at the aside path to check.
        if (!movedAway.isEmpty())
            QCOMPARE(mMessages(mLines(aside)), movedAway);
    }

    void dayFileRemovedByTheCleanupStaysRemoved() {
        // A run of many weeks: the first day's file ages out while the program keeps logging.
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        // 1 April to 3 May is 32 days, past the 30-day age limit shown by the cleanupCutoff rows.
        mUseClock(mUtc(2022, 4, 1, 12, 0, 0));
        Logging::Log("first day");
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("a day of the sixth week"); // a new day: the clean-up runs
        // The first line of the new day has triggered the clean-up, which removed the 1 April
        // file.
        QVERIFY(!QFile::exists(mDayFile("2022-04-01.log")));
        Logging::Log("next line");
        Logging::Flush();
        // Neither the next line nor the flush may bring the removed day file back.
        QVERIFY(!QFile::exists(mDayFile("2022-04-01.log")));
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))),
                 (QStringList{"a day of the sixth week", "next line"}));
    }

    // The folder is removed after SetDestination made it; the next line creates it again with a
    // single day file.
    void deletedLogFolderIsRecreated() {
        Logging::SetDestination(mLogs);
        QVERIFY(QDir(mLogs).removeRecursively());
        Logging::Log("after removal");
        QCOMPARE(QDir(mLogs).entryList(QDir::Files).size(), 1);
    }

    // With the enabled reader returning false, both the text form and the error form of Log are
    // dropped, not queued, so nothing is pending and no file appears.
    void loggingSwitchedOff() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        mEnabled = false;
        Logging::Log("hidden");
        // The error form takes an exception and two strings; the empty strings here supply no
        // extra text.
        Logging::Log(std::runtime_error("hidden too"), QString(), QString());
        Logging::Flush();
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        QVERIFY(QDir(mLogs).entryList(QDir::Files).isEmpty());
        mEnabled = true;
        Logging::Log("shown");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), QStringList{"shown"});
    }

    // Flushing while logging is off keeps the queued line pending instead of dropping it. The next
    // Log with logging on writes it first, then its own line.
    void switchedOffKeepsPendingLines() {
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("before the folder");
        Logging::SetDestination(mLogs);
        mEnabled = false;
        Logging::Flush();
        QCOMPARE(Logging::PendingCount(), qsizetype(1));
        mEnabled = true;
        Logging::Log("after");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), (QStringList{"before the folder", "after"}));
    }

    // Log itself swallows write failures and keeps lines pending, while Flush reports the failure.
    void unwritableFolder() {
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::SetDestination(mLogs);
        // A plain file where the folder was: nothing can be created there, even by root.
        QVERIFY(QDir(mLogs).removeRecursively());
        QFile blocker(mLogs);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // Three logged lines count as three pending, even though A A will fold to one line and a
        // summary when written.
        Logging::Log("A");
        Logging::Log("A");
        Logging::Log("B");
        QCOMPARE(Logging::PendingCount(), qsizetype(3));
        // Flush throws runtime_error while the folder cannot be made and leaves all three lines
        // queued.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Logging::Flush());
        QCOMPARE(Logging::PendingCount(), qsizetype(3));

        QVERIFY(QFile::remove(mLogs));
        // With the blocking file gone, Flush makes the folder again and writes the folded lines.
        Logging::Flush();
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))),
                 (QStringList{"A", "Previous message was repeated 1 more time.", "B"}));
    }

    // existing describes what is at the target path before SetDestination: nothing, a plain file,
    // or a folder holding one day file.
    void destination_data() {
        QTest::addColumn<QString>("existing"); // "none", "file", "folder"
        QTest::newRow("missing folder is created") << "none";
        QTest::newRow("plain file is replaced by a folder") << "file";
        QTest::newRow("existing folder is kept") << "folder";
    }
    void destination() {
        QFETCH(QString, existing);
        const QString target = QDir(mLogs).filePath("deeper/Logs");
        // Makes the parent of target so that only the last part of the path depends on the row.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (existing == "file") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        } else if (existing == "folder") {
            QVERIFY(QDir().mkpath(target));
            QFile keep(QDir(target).filePath("2022-05-01.log"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
        }
        Logging::SetDestination(target);
        QVERIFY(QFileInfo(target).isDir());
        // Destination reports the absolute path of the folder in use.
        QCOMPARE(Logging::Destination(), QFileInfo(target).absoluteFilePath());
        // An existing folder keeps its day file; a created or replacing folder starts empty.
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), existing == "folder" ? 1 : 0);
        // A file in the way is moved aside with what it held, and the log says so.
        QFile aside(target + ".bad");
        // A plain file in the way is renamed to the target path plus ".bad", keeping its bytes.
        QCOMPARE(aside.exists(), existing == "file");
        if (existing == "file") {
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), QByteArray("not a folder"));
            // The line about the move was queued without a fixed clock; flushing writes it to the
            // file for the current UTC day.
            Logging::Flush();
            const QStringList lines = mMessages(
                mLines(QDir(target).filePath(Logging::DayFileName(QDateTime::currentDateTimeUtc()))));
            QCOMPARE(lines.filter("moved to").size(), 1);
            QVERIFY2(lines.filter("moved to").first().contains(target + ".bad"),
                     qPrintable(lines.join('\n')));
        }
    }

    // Start is given a folder path below a plain file, where no folder can be made.
    void startWithAFolderThatCannotBeMade() {
        QDir().mkpath(mLogs);
        const QString blocker = QDir(mLogs).filePath("blocker");
        mWriteFile(blocker, 3);
        Logging::Log("before the folder");
        // Below a plain file nothing can be made; the file itself is not in the folder's place.
        const QString reason = Logging::Start([&] { return blocker + "/Logs"; });
        // Start returns the reason as text, with this prefix and the path that failed.
        QVERIFY2(reason.startsWith("Logging is off for this run: "), qPrintable(reason));
        QVERIFY2(reason.contains(blocker), qPrintable(reason));
        QVERIFY(Logging::IsOffForTheRun());
        // Turning off for the run also discards the line queued before Start, so nothing is
        // pending.
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        Logging::Log("after");
        Logging::Log(std::runtime_error("an error"), QString(), QString());
        // Once off for the run, both Log forms are dropped and nothing is queued.
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        // The blocking file is left as it was, three bytes.
        QCOMPARE(QFileInfo(blocker).size(), 3);

        // A folder function that throws is the same.
        Logging::Reset();
        // A folder function that throws makes Start return a non-empty reason and turns logging
        // off for the run.
        QVERIFY(!Logging::Start([]() -> QString { throw std::runtime_error("no data folder"); }).isEmpty());
        QVERIFY(Logging::IsOffForTheRun());
    }

    // Start returns an empty string when the folder could be set, and lines queued before it are
    // written first.
    void startWritesWhatCameBefore() {
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("before the folder");
        QCOMPARE(Logging::Start([&] { return mLogs; }), QString());
        QVERIFY(!Logging::IsOffForTheRun());
        Logging::Log("after");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), (QStringList{"before the folder", "after"}));
    }

    // Defer queues a line even while logging is off. It is written ahead of the next line logged
    // once logging is on.
    void deferredLineWaitsForTheNextLine() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        mEnabled = false;
        Logging::Defer("said while the preferences open");
        QCOMPARE(Logging::PendingCount(), qsizetype(1));
        QVERIFY(!QFile::exists(mDayFile("2022-05-03.log")));
        mEnabled = true;
        Logging::Log("next");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))),
                 (QStringList{"said while the preferences open", "next"}));
    }

    // SetDestination below a plain file throws runtime_error and leaves no destination set. An
    // empty path throws a std::exception as well.
    void destinationThatCannotBeCreated() {
        QDir().mkpath(mLogs);
        QFile blocker(QDir(mLogs).filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 Logging::SetDestination(QDir(mLogs).filePath("blocker/inside")));
        QVERIFY(Logging::Destination().isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::exception, Logging::SetDestination(QString()));
    }

    // Each row creates one file in the folder and says whether a clean-up on 30 June 2022 must
    // keep it.
    void cleanupByDate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        // The cutoff is 30 days before today's UTC date: 30 June minus 30 days is 31 May, which
        // stays.
        QTest::newRow("cutoff day stays") << "2022-05-31.log" << true;
        QTest::newRow("day before cutoff goes") << "2022-05-30.log" << false;
        QTest::newRow("old year goes") << "2021-01-01.log" << false;
        QTest::newRow("today stays") << "2022-06-30.log" << true;
        QTest::newRow("future stays") << "2023-01-01.log" << true;
        // Only names in the exact yyyy-MM-dd.log form count as day files; others are never
        // removed.
        QTest::newRow("one-digit month untouched") << "2022-5-3.log" << true;
        QTest::newRow("other names untouched") << "Log.txt" << true;
        // A name in the right form but naming no real date, such as 30 February, is not treated as
        // a day file.
        QTest::newRow("not a date untouched") << "2022-02-30.log" << true;
        QTest::newRow("month 13 untouched") << "2021-13-01.log" << true;
        QTest::newRow("month zero untouched") << "2021-00-10.log" << true;
        QTest::newRow("day zero untouched") << "2021-05-00.log" << true;
        QTest::newRow("31 April untouched") << "2021-04-31.log" << true;
        QTest::newRow("29 February of a common year untouched") << "2021-02-29.log" << true;
        // 2020 is a leap year, so 29 February 2020 is a real date, older than the cutoff, and
        // goes.
        QTest::newRow("29 February of a leap year goes") << "2020-02-29.log" << false;
        QTest::newRow("suffix after the name untouched") << "2021-01-01.log.bak" << true;
    }
    void cleanupByDate() {
        QFETCH(QString, name);
        QFETCH(bool, kept);
        Logging::SetDestination(mLogs);
        QFile file(mDayFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Late on 30 June UTC; the zone must not move "today".
        Logging::SetTimeZone(mZone("Test/Plus10", 10 * 3600, "P10"));
        mUseClock(mUtc(2022, 6, 30, 23, 0, 0));
        Logging::Cleanup();
        QCOMPARE(QFile::exists(mDayFile(name)), kept);
    }

    // Each row gives the current UTC instant, one file name and whether clean-up keeps it, to pin
    // the cutoff day.
    void cleanupCutoff_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        const QDateTime leapMarch = mUtc(2024, 3, 1, 0, 0, 0);
        // 1 March 2024 minus 30 days is 31 January, since February 2024 has 29 days; 31 January
        // stays and 30 January goes.
        QTest::newRow("leap year: 1 March keeps 31 January") << leapMarch << "2024-01-31.log" << true;
        QTest::newRow("leap year: 1 March drops 30 January") << leapMarch << "2024-01-30.log" << false;
        const QDateTime newYear = mUtc(2023, 1, 15, 12, 0, 0);
        // 15 January 2023 minus 30 days is 16 December 2022, so the cutoff crosses the year
        // correctly.
        QTest::newRow("across the year: keeps 16 December") << newYear << "2022-12-16.log" << true;
        QTest::newRow("across the year: drops 15 December") << newYear << "2022-12-15.log" << false;
        const QDateTime lastSecond = mUtc(2022, 6, 29, 23, 59, 59);
        // The time of day does not count. At 23:59:59 on 29 June the cutoff is still 30 May, and
        // at midnight on 30 June it moves to 31 May.
        QTest::newRow("last second of 29 June keeps 30 May") << lastSecond << "2022-05-30.log" << true;
        QTest::newRow("last second of 29 June drops 29 May") << lastSecond << "2022-05-29.log" << false;
        const QDateTime midnight = mUtc(2022, 6, 30, 0, 0, 0);
        QTest::newRow("midnight of 30 June drops 30 May") << midnight << "2022-05-30.log" << false;
    }
    void cleanupCutoff() {
        QFETCH(QDateTime, now);
        QFETCH(QString, name);
        QFETCH(bool, kept);
        Logging::SetDestination(mLogs);
        QFile file(mDayFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        mUseClock(now);
        Logging::Cleanup();
        QCOMPARE(QFile::exists(mDayFile(name)), kept);
    }

    // expected holds the first line's file and text, then the second line's file and text.
    void dayRollover_data() {
        QTest::addColumn<QDateTime>("firstUtc");
        QTest::addColumn<qint64>("firstNanosecond");
        QTest::addColumn<QDateTime>("secondUtc");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QStringList>("expected"); // file, line, file, line

        QTest::newRow("UTC midnight")
            << mUtc(2022, 5, 3, 23, 59, 59) << qint64(999999999) << mUtc(2022, 5, 4, 0, 0, 0)
            << QTimeZone::utc()
            << QStringList{"2022-05-03.log", "2022-05-03 23:59:59.9999999990 UTC\tfirst", "2022-05-04.log",
                           "2022-05-04 00:00:00.0000000000 UTC\tsecond"};
        // At +2 both lines show 4 May locally, but they fall on either side of UTC midnight and so
        // go to different files.
        QTest::newRow("UTC midnight seen at UTC+2")
            << mUtc(2022, 5, 3, 23, 59, 59) << qint64(500000000) << mUtc(2022, 5, 4, 0, 0, 0)
            << mZone("Test/Plus2", 2 * 3600, "P2")
            << QStringList{"2022-05-03.log", "2022-05-04 01:59:59.5000000000 P2\tfirst", "2022-05-04.log",
                           "2022-05-04 02:00:00.0000000000 P2\tsecond"};
        // Local midnight at -5 is 05:00 UTC, inside one UTC day, so both lines share
        // 2022-05-04.log.
        QTest::newRow("local midnight at UTC-5 stays in one file")
            << mUtc(2022, 5, 4, 4, 59, 59) << qint64(0) << mUtc(2022, 5, 4, 5, 0, 0)
            << mZone("Test/Minus5", -5 * 3600, "M5")
            << QStringList{"2022-05-04.log", "2022-05-03 23:59:59.0000000000 M5\tfirst", "2022-05-04.log",
                           "2022-05-04 00:00:00.0000000000 M5\tsecond"};
        // A clock moved back over midnight sends the later line to the earlier day's file.
        QTest::newRow("clock stepped back over midnight")
            << mUtc(2022, 5, 4, 0, 0, 1) << qint64(0) << mUtc(2022, 5, 3, 23, 59, 58) << QTimeZone::utc()
            << QStringList{"2022-05-04.log", "2022-05-04 00:00:01.0000000000 UTC\tfirst", "2022-05-03.log",
                           "2022-05-03 23:59:58.0000000000 UTC\tsecond"};
    }
    void dayRollover() {
        QFETCH(QDateTime, firstUtc);
        QFETCH(qint64, firstNanosecond);
        QFETCH(QDateTime, secondUtc);
        QFETCH(QTimeZone, zone);
        QFETCH(QStringList, expected);

        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(zone);
        mUseClock(firstUtc, firstNanosecond);
        Logging::Log("first");
        // On disk before the next call, in the file of its own UTC day.
        QCOMPARE(mLines(mDayFile(expected.at(0))), QStringList{expected.at(1)});
        mUseClock(secondUtc);
        Logging::Log("second");
        if (expected.at(0) == expected.at(2)) {
            QCOMPARE(mLines(mDayFile(expected.at(0))), (QStringList{expected.at(1), expected.at(3)}));
        } else {
            QCOMPARE(mLines(mDayFile(expected.at(0))), QStringList{expected.at(1)});
            QCOMPARE(mLines(mDayFile(expected.at(2))), QStringList{expected.at(3)});
        }
    }

    // Each row gives two UTC instants across a Berlin daylight-saving change and the local wall
    // times they must show.
    void zoneTransitions_data() {
        QTest::addColumn<QDateTime>("beforeUtc");
        QTest::addColumn<QString>("beforeLocal");
        QTest::addColumn<QDateTime>("afterUtc");
        QTest::addColumn<QString>("afterLocal");
        // 00:59:59 UTC is 01:59:59 in winter time, and one second later is 03:00:00 in summer
        // time: the hour 02 is skipped.
        QTest::newRow("clocks go forward") << mUtc(2022, 3, 27, 0, 59, 59) << "2022-03-27 01:59:59"
                                           << mUtc(2022, 3, 27, 1, 0, 0) << "2022-03-27 03:00:00";
        // 00:59:59 UTC is 02:59:59 in summer time, and one second later is 02:00:00 in winter
        // time; the hour repeats, and only the abbreviation tells the two apart.
        QTest::newRow("clocks go back") << mUtc(2022, 10, 30, 0, 59, 59) << "2022-10-30 02:59:59"
                                        << mUtc(2022, 10, 30, 1, 0, 0) << "2022-10-30 02:00:00";
        QTest::newRow("back across the change") << mUtc(2022, 3, 27, 1, 0, 0) << "2022-03-27 03:00:00"
                                                << mUtc(2022, 3, 27, 0, 59, 59) << "2022-03-27 01:59:59";
    }
    // Both lines fall on one UTC day, so both are expected in the file named from the first
    // instant.
    void zoneTransitions() {
        QFETCH(QDateTime, beforeUtc);
        QFETCH(QString, beforeLocal);
        QFETCH(QDateTime, afterUtc);
        QFETCH(QString, afterLocal);
        const QTimeZone berlin("Europe/Berlin");
        if (!berlin.isValid())
            QSKIP("The time-zone database is not installed");
        // The two instants must have different abbreviations, or the row would not cross a change.
        QVERIFY(berlin.abbreviation(beforeUtc) != berlin.abbreviation(afterUtc));
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(berlin);
        mUseClock(beforeUtc);
        Logging::Log("before");
        mUseClock(afterUtc);
        Logging::Log("after");
        QCOMPARE(mLines(mDayFile(Logging::DayFileName(beforeUtc))),
                 (QStringList{beforeLocal + ".0000000000 " + berlin.abbreviation(beforeUtc) + "\tbefore",
                              afterLocal + ".0000000000 " + berlin.abbreviation(afterUtc) + "\tafter"}));
    }

    // With the zone left at its default, Logging follows the system zone. Changing TZ between
    // lines must show in the second line.
    void systemZoneChangeIsFollowed() {
        const QTimeZone tokyo("Asia/Tokyo");
        const QTimeZone newYork("America/New_York");
        if (!tokyo.isValid() || !newYork.isValid())
            QSKIP("The time-zone database is not installed");
        const QByteArray savedTz = qgetenv("TZ");
        const bool hadTz = qEnvironmentVariableIsSet("TZ");
        // Restores TZ, or removes it if it was unset, however the slot ends, so later slots keep
        // the zone they started with.
        auto restore = qScopeGuard([&] {
            if (hadTz)
                qputenv("TZ", savedTz);
            else
                qunsetenv("TZ");
        });
        Logging::SetDestination(mLogs);
        qputenv("TZ", "Asia/Tokyo");
        mUseClock(mUtc(2022, 7, 1, 12, 0, 0));
        // 12:00 UTC in July is 21:00 in Tokyo.
        Logging::Log("in Tokyo");
        // The computer moves to another zone while the program runs.
        qputenv("TZ", "America/New_York");
        mUseClock(mUtc(2022, 7, 1, 12, 0, 2));
        // 12:00:02 UTC in July is 08:00:02 in New York, on summer time.
        Logging::Log("in New York");
        QCOMPARE(mLines(mDayFile("2022-07-01.log")),
                 (QStringList{"2022-07-01 21:00:00.0000000000 " +
                                  tokyo.abbreviation(mUtc(2022, 7, 1, 12, 0, 0)) + "\tin Tokyo",
                              "2022-07-01 08:00:02.0000000000 " +
                                  newYork.abbreviation(mUtc(2022, 7, 1, 12, 0, 2)) + "\tin New York"}));
    }

    // Four ways the day file cannot be written after SetDestination has made the folder.
    void writeFailuresKeepLinesPending_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("folder replaced by a plain file") << "folder is a file";
        QTest::newRow("folder's parent replaced by a plain file") << "parent is a file";
        QTest::newRow("day file is a folder") << "day file is a folder";
        QTest::newRow("day file on a full device") << "device full";
    }
    void writeFailuresKeepLinesPending() {
        QFETCH(QString, failure);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        const QString folder = QDir(mLogs).filePath("inner");
        Logging::SetDestination(folder);
        const QString dayFile = QDir(folder).filePath("2022-05-03.log");
        QString blocker;
        if (failure == "folder is a file" || failure == "parent is a file") {
            // For "folder is a file" the plain file takes the folder's place; for "parent is a
            // file" it takes the place of the folder's parent.
            blocker = failure == "folder is a file" ? folder : mLogs;
            QVERIFY(QDir(mLogs).removeRecursively());
            QDir().mkpath(QFileInfo(blocker).absolutePath());
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (failure == "day file is a folder") {
            blocker = dayFile;
            QVERIFY(QDir().mkpath(dayFile));
        } else {
            if (!QFileInfo::exists("/dev/full"))
                QSKIP("No full device on this system");
            blocker = dayFile;
            // A symbolic link named as the day file points at /dev/full, where every write fails
            // for lack of space.
            QVERIFY(QFile::link("/dev/full", dayFile));
        }

        // Log swallows the failure and keeps the lines, folding the repeat while it is pending.
        Logging::Log("A");
        Logging::Log("A");
        Logging::Log("B");
        QCOMPARE(Logging::PendingCount(), qsizetype(3));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Logging::Flush());
        QCOMPARE(Logging::PendingCount(), qsizetype(3));

        // The blocker is a folder in the "day file is a folder" row and a file or link otherwise.
        if (QFileInfo(blocker).isDir())
            QVERIFY(QDir(blocker).removeRecursively());
        else
            QVERIFY(QFile::remove(blocker));
        // With the cause gone, one more Log writes the queued lines folded, then C, and leaves
        // nothing pending.
        Logging::Log("C");
        QCOMPARE(Logging::PendingCount(), qsizetype(0));
        QCOMPARE(mMessages(mLines(dayFile)),
                 (QStringList{"A", "Previous message was repeated 1 more time.", "B", "C"}));
    }

    // Clean-up removes only plain day files. A folder with a day file's name stays, and a link
    // with such a name is removed without touching its target.
    void cleanupLeavesFoldersAndLinkTargets() {
        Logging::SetDestination(mLogs);
        mUseClock(mUtc(2022, 6, 30, 12, 0, 0));
        QVERIFY(QDir(mLogs).mkdir("2020-01-01.log"));
        const QString target = mHome.filePath("precious.txt");
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.close();
        // The link is named as an old day file and points at a file outside the folder.
        QVERIFY(QFile::link(target, mDayFile("2020-01-02.log")));
        Logging::Cleanup();
        QVERIFY(QFileInfo(mDayFile("2020-01-01.log")).isDir());
        // The link itself is gone, while the file it pointed at still exists.
        QVERIFY(!QFileInfo(mDayFile("2020-01-02.log")).isSymLink());
        QVERIFY(QFile::exists(target));
    }

    // With no enabled reader, logging is on whatever mEnabled says. With no budget reader,
    // FolderBudget is the default.
    void withoutReaderLoggingIsOn() {
        Logging::SetEnabledReader({});
        // Puts the usual reader back even if a check fails, so later slots still follow mEnabled.
        auto restore = qScopeGuard([] { Logging::SetEnabledReader([] { return mEnabled.load(); }); });
        mEnabled = false;
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Logging::Log("on by default");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), QStringList{"on by default"});
        QCOMPARE(Logging::FolderBudget(), Logging::kDefaultFolderBudget);
    }

    // Preferences supplies both readers once ConnectLogging has run, so changing a preference
    // changes Logging's behaviour at once.
    void preferencesDriveLogging() {
        // The program's start-up hands logging the preference readers.
        Preferences::UseFile(mHome.filePath("Preferences.json"));
        Preferences::ConnectLogging();
        // Unhooks the preference readers and resets Preferences so later slots see the file's own
        // reader again.
        auto restore = qScopeGuard([] {
            Logging::SetEnabledReader([] { return mEnabled.load(); });
            Logging::SetFolderBudgetReader({});
            Preferences::Reset();
        });
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        Preferences::SetEnableLogging(false);
        Logging::Log("hidden");
        Preferences::SetEnableLogging(true);
        Logging::Log("shown");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))), QStringList{"shown"});
        QCOMPARE(Logging::FolderBudget(), Logging::kDefaultFolderBudget);
        Preferences::SetLogFolderBudget(12345);
        QCOMPARE(Logging::FolderBudget(), qint64(12345));
        // A budget of zero falls back to the default, not to an empty budget.
        Preferences::SetLogFolderBudget(0);
        QCOMPARE(Logging::FolderBudget(), Logging::kDefaultFolderBudget);
    }

    void folderBudget_data() {
        // Each file is written as "name:size", split at the colon, with that many bytes.
        QTest::addColumn<QStringList>("files"); // name:size
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QStringList>("removed");
        // Today is 2022-06-30 (UTC).
        QTest::newRow("within budget: nothing goes")
            << QStringList{"2022-06-28.log:100", "2022-06-29.log:100", "2022-06-30.log:100"} << qint64(300)
            << QStringList{};
        // 300 bytes against 299: the oldest day, 28 June, is removed, whatever order the files
        // were made in.
        QTest::newRow("one over: the oldest goes")
            << QStringList{"2022-06-29.log:100", "2022-06-28.log:100", "2022-06-30.log:100"} << qint64(299)
            << QStringList{"2022-06-28.log"};
        // 400 bytes against 150. Removing 1, 10 and 20 June leaves 300, then 200, then 100, and
        // 100 is within the budget.
        QTest::newRow("oldest first until within")
            << QStringList{"2022-06-01.log:100", "2022-06-10.log:100", "2022-06-20.log:100",
                           "2022-06-30.log:100"}
            << qint64(150) << QStringList{"2022-06-01.log", "2022-06-10.log", "2022-06-20.log"};
        // Today's 1000 bytes alone exceed the budget of 100, yet only the older file can go.
        QTest::newRow("today's file is never removed")
            << QStringList{"2022-06-29.log:10", "2022-06-30.log:1000"} << qint64(100)
            << QStringList{"2022-06-29.log"};
        // A file dated after today also stays, even when the folder stays over its budget.
        QTest::newRow("a later day's file is never removed")
            << QStringList{"2022-07-01.log:1000", "2022-06-30.log:10"} << qint64(100) << QStringList{};
        // 700 bytes against 550. Notes.txt is counted but never removed; removing 28 June leaves
        // 600 and then 29 June leaves 500.
        QTest::newRow("other files count but stay")
            << QStringList{"Notes.txt:500", "2022-06-29.log:100", "2022-06-28.log:100"} << qint64(550)
            << QStringList{"2022-06-28.log", "2022-06-29.log"};
        // 1 May is past the 30-day limit and goes by age first. The remaining 100 bytes are within
        // 200, so the budget removes nothing and writes no line.
        QTest::newRow("the 30-day rule goes first")
            << QStringList{"2022-05-01.log:1000", "2022-06-29.log:100"} << qint64(200) << QStringList{};
    }
    void folderBudget() {
        QFETCH(QStringList, files);
        QFETCH(qint64, budget);
        QFETCH(QStringList, removed);
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 6, 30, 12, 0, 0));
        // The budget reader is called at clean-up, so each row's budget takes effect without
        // restarting anything.
        Logging::SetFolderBudgetReader([budget] { return budget; });
        for (const QString& file : files)
            mWriteFile(mDayFile(file.section(':', 0, 0)), file.section(':', 1).toLongLong());
        Logging::Cleanup();
        QStringList gone;
        for (const QString& file : files) {
            const QString name = file.section(':', 0, 0);
            // 1 May is left out because the age rule removes it; only what the budget took is
            // compared.
            if (!QFile::exists(mDayFile(name)) && name != "2022-05-01.log")
                gone.append(name);
        }
        // Sorted, so the list compares with removed and joins in the order the budget line is
        // expected to name.
        gone.sort();
        QCOMPARE(gone, removed);
        // One line says what the budget removed, in today's file; nothing when it removed nothing.
        const QStringList said = mMessages(mLines(mDayFile("2022-06-30.log"))).filter("over its budget");
        QCOMPARE(said.size(), removed.isEmpty() ? 0 : 1);
        if (!removed.isEmpty()) {
            // The line names every file removed, joined by ", ", and ends with a closing
            // parenthesis.
            QVERIFY2(said.first().endsWith(")") && said.first().contains(removed.join(", ")),
                     qPrintable(said.first()));
        }
    }

    // Budget clean-up counts, removes and walks only real files and folders, never the targets of
    // symbolic links.
    void folderBudgetNeverFollowsLinks() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 6, 30, 12, 0, 0));
        Logging::SetFolderBudgetReader([] { return qint64(100); });
        // A big file elsewhere, linked in under a day file's name: neither counted nor touched.
        const QString target = mHome.filePath("big-elsewhere.log");
        mWriteFile(target, 5000);
        // If the 5000-byte target were counted, the folder would be over 100 and 29 June would be
        // removed; it must stay.
        QVERIFY(QFile::link(target, mDayFile("2022-06-20.log")));
        mWriteFile(mDayFile("2022-06-29.log"), 50);
        // With only 29 June's 50 bytes counted, the folder is within 100 and nothing goes.
        Logging::Cleanup();
        QVERIFY(QFileInfo(mDayFile("2022-06-20.log")).isSymLink());
        QCOMPARE(QFileInfo(target).size(), qint64(5000));
        QVERIFY(QFile::exists(mDayFile("2022-06-29.log")));
        // A linked folder is not walked into either.
        const QString otherFolder = mHome.filePath("other-folder");
        QVERIFY(QDir().mkpath(otherFolder));
        mWriteFile(QDir(otherFolder).filePath("2022-06-01.log"), 5000);
        // A linked folder named "linked" holding 5000 bytes that must not be counted or entered.
        QVERIFY(QFile::link(otherFolder, mDayFile("linked")));
        mWriteFile(mDayFile("2022-06-28.log"), 80);
        // 28 June's 80 plus 29 June's 50 is 130, over 100, so the older 28 June file goes and 130
        // falls to 50.
        Logging::Cleanup();
        QVERIFY(QFile::exists(QDir(otherFolder).filePath("2022-06-01.log")));
        QVERIFY(!QFile::exists(mDayFile("2022-06-28.log")));
        QVERIFY(QFile::exists(mDayFile("2022-06-29.log")));
    }

    // The first line of a new UTC day runs both clean-ups: age, then budget. The line about what
    // the budget removed follows that first line.
    void newDayTidiesTheFolder() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        Logging::SetFolderBudgetReader([] { return qint64(1000); });
        mWriteFile(mDayFile("2022-04-01.log"), 10);  // older than 30 days on 3 May
        // 900 bytes plus the two logged lines push the folder past 1000 once 3 May's file exists.
        mWriteFile(mDayFile("2022-05-01.log"), 900); // over the budget with the new day's lines
        mUseClock(mUtc(2022, 5, 2, 23, 59, 59));
        Logging::Log("last line of the day");
        // The first line of a run starts no clean-up, even though 1 April is already past the
        // limit.
        QVERIFY(QFile::exists(mDayFile("2022-04-01.log"))); // the first line of a run tidies nothing
        mUseClock(mUtc(2022, 5, 3, 0, 0, 1));
        Logging::Log("first line of the next day");
        // 3 May minus 30 days is 3 April, so 1 April goes by age.
        QVERIFY(!QFile::exists(mDayFile("2022-04-01.log")));
        // 1 May is the oldest remaining day and goes by budget; 2 May stays because the folder is
        // then within 1000.
        QVERIFY(!QFile::exists(mDayFile("2022-05-01.log")));
        QVERIFY(QFile::exists(mDayFile("2022-05-02.log")));
        const QStringList messages = mMessages(mLines(mDayFile("2022-05-03.log")));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0), QString("first line of the next day"));
        QVERIFY2(messages.at(1).contains("removed 2022-05-01.log"), qPrintable(messages.at(1)));
        // Further lines of the same day tidy nothing more.
        Logging::Log("second line");
        QCOMPARE(mMessages(mLines(mDayFile("2022-05-03.log"))).size(), 3);
    }

    // kept is how many lines must stay pending after count lines of length characters each while
    // nothing can be written.
    void backlogIsBounded_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        QTest::addColumn<qsizetype>("kept");
        QTest::newRow("within the line bound") << 10000 << 10 << qsizetype(10000);
        // 10250 lines against a bound of 10000: the oldest 250 are dropped.
        QTest::newRow("over the line bound") << 10250 << 10 << qsizetype(10000);
        // Each pending line costs its text (two bytes a character) and 64 bytes of bookkeeping.
        const qsizetype perLine = 8000 * 2 + 64;
        QTest::newRow("over the byte bound") << 600 << 8000 << qsizetype(Logging::kMaxPendingBytes / perLine);
    }
    void backlogIsBounded() {
        QFETCH(int, count);
        QFETCH(int, length);
        QFETCH(qsizetype, kept);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        const QString folder = QDir(mLogs).filePath("inner");
        Logging::SetDestination(folder);
        // The folder is replaced by a plain file at its parent's path, so every write fails while
        // lines are logged.
        QVERIFY(QDir(mLogs).removeRecursively());
        {
            QFile blocker(mLogs); // the folder's parent is a plain file: nothing can be written
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString filler(length - 6, QLatin1Char('.'));
        for (int i = 0; i < count; ++i)
            Logging::Log(QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')) + filler);
        QCOMPARE(Logging::PendingCount(), kept);

        QVERIFY(QFile::remove(mLogs));
        Logging::Log("resumed");
        const QStringList messages = mMessages(mLines(QDir(folder).filePath("2022-05-03.log")));
        const qsizetype dropped = count - kept;
        // The kept lines, "resumed", and one summary line when anything was dropped.
        QCOMPARE(messages.size(), kept + 1 + (dropped > 0 ? 1 : 0));
        if (dropped > 0) {
            // One line says how many were dropped, then the newest lines follow, oldest first.
            QCOMPARE(messages.first(), Logging::DroppedSummary(dropped));
            // The oldest line kept carries the index equal to the number dropped, e.g. "000250"
            // when 250 of 10250 went.
            QVERIFY(messages.at(1).startsWith(QStringLiteral("%1").arg(dropped, 6, 10, QLatin1Char('0'))));
        } else {
            QVERIFY(messages.first().startsWith("000000"));
        }
        QCOMPARE(messages.last(), QString("resumed"));
    }

    // The summary of dropped lines uses the singular for one and locale grouping for larger
    // counts.
    void droppedSummary_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << qint64(1) << "1 earlier line was dropped: the log could not be written.";
        QTest::newRow("many") << qint64(1234)
                              << "1,234 earlier lines were dropped: the log could not be written.";
    }
    void droppedSummary() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(Logging::DroppedSummary(count), text);
    }

    // Clean-up with no destination set throws runtime_error.
    void cleanupWithoutDestination() { QVERIFY_THROWS_EXCEPTION(std::runtime_error, Logging::Cleanup()); }

    // Each row passes a frame list, an optional caught-in place and detail to ErrorText, and gives
    // the full expected text.
    void errorText_data() {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QString>("caughtIn");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");

        // Leading raising frames are skipped. The first frame kept is the location, and it and
        // every later frame follow on lines of their own.
        QTest::newRow("raising frames skipped")
            << QStringList{"RuntimeRaiseException", "RaiseOutOfBoundsException", "MainWindow.Timer_Action",
                           "App.Run"}
            << ""
            << ""
            << "Unhandled Fault in MainWindow.Timer_Action: it broke\nMainWindow.Timer_Action\nApp.Run";
        // Raising frames are recognised regardless of letter case.
        QTest::newRow("case of raising frames ignored")
            << QStringList{"runtimeraiseexception", "RAISENILOBJECTEXCEPTION", "Handler"} << ""
            << ""
            << "Unhandled Fault in Handler: it broke\nHandler";
        // The runtime's __cxa_throw frame at the start is skipped too, and the first user frame
        // becomes the location.
        QTest::newRow("runtime frames skipped")
            << QStringList{"__cxa_throw", "Calc::Run()", "main"} << ""
            << ""
            << "Unhandled Fault in Calc::Run(): it broke\nCalc::Run()\nmain";
        // A raising frame after the first kept frame is not skipped.
        QTest::newRow("raising frame only at the start")
            << QStringList{"Handler", "RaiseSomethingException"} << ""
            << ""
            << "Unhandled Fault in Handler: it broke\nHandler\nRaiseSomethingException";
        // With no frames left, the location is "Unknown" and the text ends with a lone newline.
        QTest::newRow("empty stack") << QStringList{} << ""
                                     << ""
                                     << "Unhandled Fault in Unknown: it broke\n";
        QTest::newRow("only raising frames") << QStringList{"RuntimeRaiseException"} << ""
                                             << ""
                                             << "Unhandled Fault in Unknown: it broke\n";
        // The caught-in place follows the location after a comma.
        QTest::newRow("caught in") << QStringList{"Handler"} << "Window.Open"
                                   << ""
                                   << "Unhandled Fault in Handler, caught in Window.Open: it broke\nHandler";
        QTest::newRow("detail") << QStringList{"Handler"} << ""
                                << "while saving"
                                << "Unhandled Fault in Handler (while saving): it broke\nHandler";
        // Both extras together: first the caught-in place, then the detail in parentheses, then
        // the colon and message.
        QTest::newRow("caught in and detail")
            << QStringList{"Handler"} << "Window.Open"
            << "while saving"
            << "Unhandled Fault in Handler, caught in Window.Open (while saving): it broke\nHandler";
    }
    void errorText() {
        QFETCH(QStringList, frames);
        QFETCH(QString, caughtIn);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        QCOMPARE(Logging::ErrorText("Fault", "it broke", frames, caughtIn, detail), expected);
    }

    // A real throw and catch: the report names the demangled type and the function that threw. The
    // frame lines start there and include none of Logging's own frames.
    void errorFormWritesTypeLocationAndFrames() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        try {
            wrenbox_test::FailingHandler();
        } catch (const std::exception& error) {
            Logging::Log(error, QString(), QString());
        }
        const QStringList lines = mLines(mDayFile("2022-05-03.log"));
        QVERIFY(lines.size() >= 4);
        // The first line has the timestamp stripped; later lines are frame names with no tab, read
        // whole.
        QCOMPARE(mMessages(lines).first(),
                 QString("Unhandled wrenbox_test::CalibrationFault in "
                         "wrenbox_test::FailingHandler(): calibration table is empty"));
        // Innermost first: the location again, then its callers.
        QCOMPARE(lines.at(1), QString("wrenbox_test::FailingHandler()"));
        QCOMPARE(lines.at(2), QString("TestLogging::errorFormWritesTypeLocationAndFrames()"));
        // Every line after the first is checked, so no frame from inside Logging may appear
        // anywhere in the list.
        QVERIFY(lines.mid(1).filter(QRegularExpression("^Logging::")).isEmpty());
        const QStringList callers = lines.mid(2);
        // The walk reaches the test runner and main, so the frames go all the way out.
        QVERIFY(callers.contains("QTest::qExec(QObject*, int, char**)"));
        QVERIFY(callers.contains("main"));
    }

    // The place named is where the error was thrown, not where it was caught or logged.
    void errorFormNamesWhereItWasThrown_data() {
        // how picks which thrower runs and what happens before logging; firstLine is the report's
        // expected first message.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("firstLine");
        const QString calibration =
            "Unhandled wrenbox_test::CalibrationFault in wrenbox_test::FailingHandler(): "
            "calibration table is empty";
        QTest::newRow("caught two frames up") << "deeper" << calibration;
        // Library-style throws caught in between must not push the handled error out of what the
        // walk remembers.
        QTest::newRow("other errors thrown and caught meanwhile") << "in between" << calibration;
        QTest::newRow("caught through a base that is not the first")
            << "mixed"
            << "Unhandled wrenbox_test::MixedFault in wrenbox_test::FailMixed(): mixed fault";
        // The int cannot be logged as itself. A new runtime_error is logged in its place, and the
        // location is still ThrowNumber, where the int was thrown.
        QTest::newRow("an error of no known type, logged through a stand-in")
            << "number"
            << "Unhandled std::runtime_error in wrenbox_test::ThrowNumber(): an int";
    }
    void errorFormNamesWhereItWasThrown() {
        QFETCH(QString, how);
        QFETCH(QString, firstLine);
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        // Each thrower runs inside CallFromDeeper, so the catch is two frames above the throw.
        try {
            if (how == "mixed")
                wrenbox_test::CallFromDeeper(&wrenbox_test::FailMixed);
            else if (how == "number")
                wrenbox_test::CallFromDeeper(&wrenbox_test::ThrowNumber);
            else
                wrenbox_test::CallFromDeeper(&wrenbox_test::FailingHandler);
        } catch (const std::exception& error) {
            if (how == "in between")
                QCOMPARE(wrenbox_test::ThrowAndCatchInBetween(), StackWalk::kRecordedThrows - 1);
            Logging::Log(error, QString(), QString());
        } catch (...) {
            // Logged from inside catch (...), so the location comes from the int's throw, not from
            // this constructor call.
            Logging::Log(std::runtime_error("an int"), QString(), QString());
        }
        const QStringList lines = mLines(mDayFile("2022-05-03.log"));
        QVERIFY(lines.size() >= 4);
        QCOMPARE(mMessages(lines).first(), firstLine);
        // The frame after the thrower is CallFromDeeper with its demangled parameter type, then
        // this test function.
        QCOMPARE(lines.at(2), QString("wrenbox_test::CallFromDeeper(void (*)())"));
        QCOMPARE(lines.at(3), QString("TestLogging::errorFormNamesWhereItWasThrown()"));
    }

    // A made-up error logged after every handler has ended is not matched to the last recorded
    // throw. The location is the function that called Log.
    void errorNeverThrownNamesItsCaller() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        try {
            wrenbox_test::FailingHandler();
        } catch (const std::exception&) {
        }
        // Outside any handler, a made-up error is not taken for the last one thrown.
        Logging::Log(std::runtime_error("made up"), QString(), QString());
        QCOMPARE(
            mMessages(mLines(mDayFile("2022-05-03.log"))).first(),
            QString(
                "Unhandled std::runtime_error in TestLogging::errorNeverThrownNamesItsCaller(): made up"));
    }

    // The child process does the logging; the parent checks the exit status and reads the file the
    // child wrote.
    void errorFormFromTerminateHandler() {
        // An uncaught exception reaches the terminate handler before the stack unwinds, so the
        // frames still show where it was thrown. Run it in a child process: terminate ends it.
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        // fork copies Logging's state, including the destination and fixed clock, into the child.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The handler rethrows the uncaught exception to reach it as std::exception and logs
            // it. _exit(0) then ends the child with no exit handlers or static destructors.
            std::set_terminate([] {
                try {
                    std::rethrow_exception(std::current_exception());
                } catch (const std::exception& error) {
                    Logging::Log(error, QString(), QString());
                }
                _exit(0);
            });
            // On a thread of its own nothing catches it (the test runner would, on this one).
            std::thread thrower(&wrenbox_test::ThrowUncaught);
            thrower.join();
            // Reached only if the thread returned without terminating; exit status 1 fails the
            // parent's check.
            _exit(1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // Status 0 shows that the handler ran and logged before exiting.
        QCOMPARE(WEXITSTATUS(status), 0);
        const QStringList lines = mLines(mDayFile("2022-05-03.log"));
        QVERIFY(lines.size() >= 3);
        QCOMPARE(mMessages(lines).first(), QString("Unhandled wrenbox_test::CalibrationFault in "
                                                   "wrenbox_test::ThrowUncaught(): no handler for this"));
        // The first frame line is the throwing function itself, not the handler or the runtime.
        QCOMPARE(lines.at(1), QString("wrenbox_test::ThrowUncaught()"));
    }

    void throttledLine() {
        Logging::SetDestination(mLogs);
        // Gathers the messages of every day file in name order, so lines on either side of a day
        // change still read in order.
        const auto written = [this] {
            QStringList messages;
            for (const QString& name : QDir(mLogs).entryList({"*.log"}, QDir::Files, QDir::Name))
                messages += mMessages(mLines(QDir(mLogs).filePath(name)));
            return messages;
        };
        // A line that writes a changed text at once after a quiet interval and holds changes
        // within the interval. It writes the newest held text when the interval ends.
        ThrottledLogLine line;
        line.SetInterval(std::chrono::milliseconds(1000));
        line.Log("A"); // the first text at once
        line.Log("A"); // the same text never again
        line.Log("B"); // a change within the interval waits for its end...
        line.Log("C"); // ...and is replaced by a later one
        QCOMPARE(written(), QStringList{"A"});
        // C is written when the interval after A ends; the 3000 ms timeout gives that room.
        QTRY_COMPARE_WITH_TIMEOUT(written(), (QStringList{"A", "C"}), 3000);
        // 1100 ms passes with no change, so the next change counts as coming after a quiet
        // interval.
        QTest::qWait(1100);
        line.Log("C");
        // C is what was last written, so logging it again writes nothing.
        QCOMPARE(written(), (QStringList{"A", "C"}));
        line.Log("D"); // a change after a quiet interval at once
        QCOMPARE(written(), (QStringList{"A", "C", "D"}));
        line.Log("E");
        // E is held, then D returns to the text last written; the held E is cancelled and nothing
        // is written when the interval ends.
        line.Log("D"); // back to what the log shows: nothing is owed
        QTest::qWait(1300);
        QCOMPARE(written(), (QStringList{"A", "C", "D"}));
        // More than an interval has passed since D, so F is written at once.
        line.Log("F");
        {
            // A change still held when the line goes is written then.
            ThrottledLogLine gone;
            gone.Log("G");
            gone.Log("H");
        }
        QCOMPARE(written(), (QStringList{"A", "C", "D", "F", "G", "H"}));
    }

    // TypeName gives the demangled dynamic type, so a reference to the std::exception base still
    // names std::out_of_range.
    void typeName() {
        QCOMPARE(Logging::TypeName(std::runtime_error("x")), QString("std::runtime_error"));
        QCOMPARE(Logging::TypeName(wrenbox_test::CalibrationFault("x")),
                 QString("wrenbox_test::CalibrationFault"));
        const std::exception& base = std::out_of_range("x");
        QCOMPARE(Logging::TypeName(base), QString("std::out_of_range"));
    }

    // Four threads each log 200 lines at one fixed instant. All 800 must appear as whole lines,
    // and each thread's 200 must be found by its prefix.
    void concurrentCallers() {
        Logging::SetDestination(mLogs);
        Logging::SetTimeZone(QTimeZone::utc());
        mUseClock(mUtc(2022, 5, 3, 12, 0, 0));
        constexpr int kThreads = 4;
        constexpr int kLines = 200;
        QList<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    Logging::Log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }));
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            // Waits up to 60 seconds per thread before deleting it; a thread still running fails
            // the test.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        const QStringList messages = mMessages(mLines(mDayFile("2022-05-03.log")));
        QCOMPARE(messages.size(), kThreads * kLines);
        // Filtering on "thread N " with the trailing space keeps thread 1 from also matching, say,
        // thread 10.
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(messages.filter(QStringLiteral("thread %1 ").arg(t)).size(), kLines);
    }
};

// A main with no GUI application object runs every slot of TestLogging.
QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
