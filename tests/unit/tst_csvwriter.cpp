/*
 * Checks CsvWriter, which writes a header line and then one comma-separated row for each Append of
 * a UTC time, elapsed seconds and a set of readings, and must leave only whole rows on disk
 * whatever goes wrong. HeaderLine and RowLine fix the text: ISO times, elapsed seconds with three
 * decimals, empty cells for absent readings, a full stop in any locale and the fewest digits that
 * read back as the same float. The file tests go through Open, Append, Flush and Close in
 * temporary folders, add to existing files, hit a file size limit and kill a writer process. That
 * process is this same executable, which main runs as a writer instead of the tests when an
 * environment variable names the file.
 */
#include "session/CsvWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

// Registers the readings array with the meta-type system so that it can be a column in the test
// tables.
Q_DECLARE_METATYPE(ReadingsValues)

namespace {

constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();
// Holds the file path for the child writer; when it is set, main writes rows instead of running
// the tests.
const char* const kChildVariable = "WRENBOX_TEST_CSV_CHILD";
// The header has 23 column names with their units, and like every row it ends in CR LF.
const QByteArray kHeader = "Time (UTC),Elapsed (s),Voltmeter Result (V),Voltmeter Max (V),Voltmeter Min (V),"
                           "Frequency (Hz),Period (us),Pulse Width High (us),Pulse Width Low (us),"
                           "Duty Cycle (%),Pulse Count (edges),Supply Voltage (V),Supply Current (A),"
                           "Supply Power (W),External Voltage (V),Output On,Regulation Mode,"
                           "Output Voltage Set (V),Output Current Set (A),Supply Max Voltage (V),"
                           "Supply Max Current (A),Voltmeter Offset (V),Threshold (V)\r\n";
// Time and elapsed seconds, then one column for each of the 21 readings.
constexpr int kColumns = 23;

// Holds the 21 readings in channel order, the order of the header from Voltmeter Result on.
ReadingsValues Typical() {
    return {3.3f, 3.5f,  -0.25f, 1000.0f, 1000.0f, 500.0f, 500.0f, 50.0f, 123456.0f, 5.0f, 0.5f,
            2.5f, 12.0f, 1.0f,   1.0f,    5.0f,    0.5f,   10.0f,  1.5f,  0.125f,    2.5f};
}

// Writes rows for ever, in flushes of different sizes, until it is killed.
int RunChildWriter(const QString& path) {
    // Runs in the child process; the exit codes 2 and 3 mark a failed open or flush, since a
    // normal run ends only when the process is killed.
    CsvWriter writer;
    QString error;
    if (!writer.Open(path, &error))
        return 2;
    ReadingsValues values = Typical();
    for (qint64 i = 0;; ++i) {
        // The pulse count changes from row to row, so rows differ in width and a kill can fall
        // anywhere within a row.
        values[ReadingsChannel::PulseCount] = float(i % 100000);
        writer.Append(1'800'000'000'000 + i * 100, double(i) / 10.0, values);
        // Flushes when i is a multiple of 1 + i % 400, which varies the batch size: i = 0 and i =
        // 400 flush, while i = 5 (5 % 6) does not.
        if (i % (1 + i % 400) == 0 && !writer.Flush(&error))
            return 3;
    }
}

// True when `text` is the header and whole rows of the expected width. With `cutLastRow`, the text
// may end inside its last row: a process killed in the middle of a write is stopped by the system
// at a page boundary, so the last row can be cut short; every row before it must still be whole.
bool WholeRows(const QByteArray& text, QString* why, bool cutLastRow = false) {
    if (!text.startsWith(kHeader)) {
        *why = QStringLiteral("no header");
        return false;
    }
    if (!cutLastRow && !text.endsWith("\r\n")) {
        *why = QStringLiteral("ends inside a row: ") + QString::fromLatin1(text.right(80));
        return false;
    }
    // Splitting on '\n' leaves each row with its '\r' at the end; the last piece is whatever
    // follows the final '\n', which is empty when the text ends in CR LF.
    QList<QByteArray> lines = text.sliced(kHeader.size()).split('\n');
    const QByteArray tail = lines.takeLast();
    // A whole row has 22 commas, so a tail with 23 or more cannot be the start of a single row.
    if (tail.count(',') >= kColumns) {
        *why = QStringLiteral("the end is not a row: ") + QString::fromLatin1(tail);
        return false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // chopped(1) drops the '\r' before the row is split into cells, and the first cell must
        // parse as an ISO time with milliseconds.
        const QList<QByteArray> cells = line.chopped(1).split(',');
        if (!line.endsWith('\r') || cells.size() != kColumns ||
            !QDateTime::fromString(QString::fromLatin1(cells[0]), Qt::ISODateWithMs).isValid()) {
            *why = QStringLiteral("broken row %1: %2").arg(i).arg(QString::fromLatin1(line));
            return false;
        }
    }
    return true;
}

} // namespace

class TestCsvWriter : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and brings the default locale back to C, whatever a row set it to.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void headerNamesEveryColumnWithItsUnit() { QCOMPARE(CsvWriter::HeaderLine(), kHeader); }

    void rowFormat_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("utc");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<ReadingsValues>("values");
        QTest::addColumn<QByteArray>("row");
        const qint64 utc =
            QDateTime(QDate(2026, 12, 13), QTime(3, 5, 7, 42), QTimeZone::utc()).toMSecsSinceEpoch();
        ReadingsValues absent;
        absent.fill(kAbsent);
        // Output On is written as "0" even when every other reading is absent, because it is a
        // number and not NaN.
        absent[ReadingsChannel::OutputOn] = 0.0f;
        ReadingsValues cc = Typical();
        // The regulation mode is written as "CV" or "CC"; this row also shows 2^31 written out as
        // a whole number.
        cc[ReadingsChannel::RegulationMode] = ReadingsChannel::kConstantCurrent;
        cc[ReadingsChannel::SupplyCurrent] = 1.5f;
        cc[ReadingsChannel::VoltmeterResult] = 12.345678f;
        cc[ReadingsChannel::PulseCount] = 2147483648.0f;
        QTest::newRow("typical") << "C" << utc << 0.0 << Typical()
                                 << QByteArray(
                                        "2026-12-13T03:05:07.042Z,0.000,3.3,3.5,-0.25,1000,1000,500,500,50,"
                                        "123456,5,0.5,2.5,12,1,CV,5,0.5,10,1.5,0.125,2.5\r\n");
        QTest::newRow("absent readings are empty cells")
            << "C" << utc + 100 << 0.1 << absent
            << QByteArray("2026-12-13T03:05:07.142Z,0.100,,,,,,,,,,,,,,0,,,,,,,\r\n");
        QTest::newRow("constant current, large count")
            << "C" << utc << 3600.25 << cc
            << QByteArray("2026-12-13T03:05:07.042Z,3600.250,12.345678,3.5,"
                          "-0.25,1000,1000,500,500,50,2147483648,5,1.5,"
                          "2.5,12,1,CC,5,0.5,10,1.5,0.125,2.5\r\n");
        // A decimal-comma default locale must not change the numbers, since a comma there would
        // split a cell in two.
        QTest::newRow("comma locale still writes a full stop")
            << "de_DE" << utc << 12.5 << Typical()
            << QByteArray("2026-12-13T03:05:07.042Z,12.500,3.3,3.5,-0.25,1000,1000,500,500,50,"
                          "123456,5,0.5,2.5,12,1,CV,5,0.5,10,1.5,0.125,2.5\r\n");
        ReadingsValues odd = Typical();
        odd[ReadingsChannel::VoltmeterResult] = 12.345678f;
        odd[ReadingsChannel::VoltmeterMin] = -2.3841858e-07f;
        odd[ReadingsChannel::Frequency] = 100000.0f;
        odd[ReadingsChannel::Period] = 1e-05f;
        odd[ReadingsChannel::SupplyCurrent] = 0.35f;
        odd[ReadingsChannel::ExternalVoltage] = 1e20f;
        // Each float is written with the fewest digits that read back as the same float, switching
        // to exponent form for very small or very large values (1e-05, 1e+20).
        QTest::newRow("fewest digits that read back")
            << "C" << utc << 1.0 << odd
            << QByteArray("2026-12-13T03:05:07.042Z,1.000,12.345678,3.5,-2.3841858e-07,100000,1e-05,500,500,"
                          "50,123456,5,0.35,2.5,1e+20,1,CV,5,0.5,10,1.5,0.125,2.5\r\n");
    }
    void rowFormat() {
        QFETCH(QString, locale);
        QFETCH(qint64, utc);
        QFETCH(double, seconds);
        QFETCH(ReadingsValues, values);
        QFETCH(QByteArray, row);
        // The locale change is undone by cleanup.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(CsvWriter::RowLine(utc, seconds, values), row);
    }

    // Every reading, across the whole range of floats, reads back as the very same float.
    void readingsReadBackExactly() {
        quint32 bits = 0x3f800000u; // 1.0
        int checked = 0;
        for (int i = 0; i < 200000; ++i) {
            // A linear congruential step over 32-bit patterns; each pattern is taken as the bits
            // of a float, so all exponents and signs turn up.
            bits = bits * 1664525u + 1013904223u;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Infinities and NaNs have all exponent bits set, about 1 pattern in 256, so around
            // 781 of the 200000 are skipped.
            if (!std::isfinite(value))
                continue;
            ReadingsValues values;
            values.fill(kAbsent);
            values[ReadingsChannel::SupplyVoltage] = value;
            const QByteArray cell =
                CsvWriter::RowLine(0, 0.0, values).split(',')[2 + ReadingsChannel::SupplyVoltage];
            float back = 0.0f;
            // from_chars must use the whole cell, and comparing the bits also tells -0 from +0.
            const auto [end, error] = std::from_chars(cell.constBegin(), cell.constEnd(), back);
            QVERIFY2(error == std::errc() && end == cell.constEnd() &&
                         std::memcmp(&back, &value, sizeof value) == 0,
                     cell.constData());
            ++checked;
        }
        QVERIFY(checked > 190000);
    }

    void writesHeaderAndRows() {
        QTemporaryDir dir;
        const QString path = dir.filePath("readings.csv");
        CsvWriter writer;
        QString error;
        // Open writes the header at once, before any row is flushed.
        QVERIFY2(writer.Open(path, &error), qPrintable(error));
        // The header is on disk at once.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kHeader);
        writer.Append(1'800'000'000'000, 0.0, Typical());
        writer.Append(1'800'000'000'100, 0.1, Typical());
        QVERIFY(writer.Flush(&error));
        QVERIFY(writer.Close(&error));
        file.seek(0);
        const QByteArray text = file.readAll();
        QString why;
        QVERIFY2(WholeRows(text, &why), qPrintable(why));
        // One line end for the header and one for each of the two rows.
        QCOMPARE(text.count('\n'), 3);
    }

    // A file that is there is added to: its bytes stay as they were, and the new rows follow a
    // blank line under a header of their own. A last row cut short is ended first.
    void addsToAnExistingFile_data() {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("separator");
        // An empty file gets no separator: the header starts at the first byte.
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        // A file ending in CR LF gets one more CR LF, which makes a blank line before the new
        // header.
        QTest::newRow("an earlier recording")
            << kHeader + CsvWriter::RowLine(1'700'000'000'000, 0.0, Typical()) << QByteArray("\r\n");
        // Here the first CR LF ends the cut row and the second makes the blank line.
        QTest::newRow("its last row cut short")
            << kHeader + CsvWriter::RowLine(1'700'000'000'000, 0.0, Typical()).left(40)
            << QByteArray("\r\n\r\n");
    }
    void addsToAnExistingFile() {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, separator);
        QTemporaryDir dir;
        const QString path = dir.filePath("readings.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        CsvWriter writer;
        QString error;
        QVERIFY2(writer.Open(path, &error), qPrintable(error));
        writer.Append(1'800'000'000'000, 0.0, Typical());
        writer.Append(1'800'000'000'100, 0.1, Typical());
        QVERIFY(writer.Close(&error));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.startsWith(earlier + separator + kHeader), text.constData());
        const QByteArray added = text.sliced(earlier.size() + separator.size());
        QString why;
        QVERIFY2(WholeRows(added, &why), qPrintable(why));
        QCOMPARE(added.count('\n'), 3);
    }

    // A file that fills up while rows are added to it keeps every byte it had before.
    void fileFullAfterEarlierRowsKeepsThem() {
        QTemporaryDir dir;
        const QString path = dir.filePath("readings.csv");
        QByteArray earlier = kHeader;
        for (int i = 0; i < 20; ++i)
            earlier += CsvWriter::RowLine(1'700'000'000'000 + i * 100, i * 0.1, Typical());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        // Allows only 2000 bytes beyond the existing content, enough for a few rows; the 100
        // batches of 7 rows go well past that.
        limited.rlim_cur = rlim_t(earlier.size() + 2000);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        CsvWriter writer;
        QString error;
        const bool opened = writer.Open(path, &error);
        bool failed = false;
        for (int i = 0; opened && i < 100 && !failed; ++i) {
            for (int k = 0; k < 7; ++k)
                writer.Append(1'800'000'000'000 + i * 700 + k * 100, i * 0.7 + k * 0.1, Typical());
            failed = !writer.Flush(&error);
        }
        // The limit is restored before any check, so a failing check cannot leave it in force.
        setrlimit(RLIMIT_FSIZE, &previous);
        QVERIFY(opened);
        QVERIFY(failed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Every earlier byte stays, and the rows written before the file filled up follow a blank
        // line and a fresh header.
        QVERIFY(text.startsWith(earlier + "\r\n" + kHeader));
        QString why;
        QVERIFY2(WholeRows(text.sliced(earlier.size() + 2), &why), qPrintable(why));
    }

    void unwritableFileIsRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "missing/readings.csv"
                                        << "No such file or directory";
        QTest::newRow("a folder") << "."
                                  << "Is a directory";
        QTest::newRow("full device") << "/dev/full"
                                     << "No space left on device";
    }
    void unwritableFileIsRefused() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        CsvWriter writer;
        QString error;
        // Relative paths are taken inside the temporary folder; /dev/full takes the open but
        // refuses every write with "No space left on device".
        QVERIFY(!writer.Open(path.startsWith('/') ? path : dir.filePath(path), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // A refused file leaves the writer closed.
        QVERIFY(!writer.IsOpen());
    }

    // A file that fills up part of the way through a write is cut back to its last whole row and
    // closed.
    void fileFullMidwayKeepsWholeRows() {
        QTemporaryDir dir;
        const QString path = dir.filePath("readings.csv");
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        // A 5000-byte limit lets the header and some rows through before a flush fails.
        limited.rlim_cur = 5000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        CsvWriter writer;
        QString error;
        bool opened = writer.Open(path, &error);
        bool failed = false;
        for (int i = 0; opened && i < 100 && !failed; ++i) {
            for (int k = 0; k < 7; ++k)
                writer.Append(1'800'000'000'000 + i * 700 + k * 100, i * 0.7 + k * 0.1, Typical());
            failed = !writer.Flush(&error);
        }
        setrlimit(RLIMIT_FSIZE, &previous);
        QVERIFY(opened);
        QVERIFY(failed);
        // The error text carries the system message for an over-size write ("File too large").
        QVERIFY2(error.contains("too large", Qt::CaseInsensitive), qPrintable(error));
        QVERIFY(!writer.IsOpen());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QString why;
        QVERIFY2(WholeRows(text, &why), qPrintable(why));
        // At least one row must survive the cut.
        QVERIFY(text.size() > kHeader.size());
    }

    // A writer process killed at any moment leaves whole rows behind it, but for a cut last one.
    void killedWriterLeavesWholeRows_data() {
        QTest::addColumn<int>("bytesBeforeKill");
        QTest::newRow("early") << 10'000;
        QTest::newRow("1 MB") << 1'000'000;
        QTest::newRow("3 MB") << 3'000'000;
        QTest::newRow("5 MB") << 5'000'000;
    }
    void killedWriterLeavesWholeRows() {
        QFETCH(int, bytesBeforeKill);
        QTemporaryDir dir;
        const QString path = dir.filePath("readings.csv");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, path);
        child.setProcessEnvironment(environment);
        // Starts this same test executable; the variable set above makes its main run
        // RunChildWriter.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // Waits up to 20 seconds for the file to reach the size for this row.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() >= bytesBeforeKill; }, 20000));
        // On Unix kill sends SIGKILL, so the writer gets no chance to finish a row, which the
        // CrashExit check confirms.
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString why;
        // The last row may be cut short, but every row before it must be whole.
        QVERIFY2(WholeRows(file.readAll(), &why, true), qPrintable(why));
    }
};

// Written out by hand so the child mode can be chosen before any application object or test runs.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return RunChildWriter(qEnvironmentVariable(kChildVariable));
    QCoreApplication app(argc, argv);
    TestCsvWriter test;
    // Records this file's source folder for the test library, as QTEST_MAIN would.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_csvwriter.moc"
