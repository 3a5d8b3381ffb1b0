#include "SimulatedBench.h"
#include "calc/Calculation.h"
#include "instrument/SettingLimits.h"
#include "instrument/Voltmeter.h"
#include "instrument/Wrenbox.h"
#include "publish/PublishPayloads.h"
#include "remote/RemoteServer.h"
#include "session/CalculationRunner.h"
#include "session/ChannelCatalogue.h"
#include "session/CsvWriter.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsRecorder.h"
#include "sim/SimulatorThread.h"
#include "ui/MainWindow.h"
#include "ui/ReadingsTableModel.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <memory>

namespace {

// A quantity only this build knows: the voltmeter's input doubled. It is one row, and nothing
// else in the program is told about it.
ChannelInfo DoubledInput() {
    ChannelInfo row;
    row.Type = ChannelInfo::Kind::Reading;
    row.Key = "inputDoubled";
    row.Name = "Input Doubled";
    row.Unit = ReadingsChannel::Unit::Volts;
    row.Decimals = 3;
    row.Keyword = "inputdoubled";
    row.FormulaMinimum = -100;
    row.FormulaMaximum = 100;
    row.ScpiHeader = "VOLTage:DOUBled";
    row.Recorded = true;
    row.Published = true;
    row.Read = [](const Wrenbox& instrument) {
        const NullableSingle v = instrument.Voltmeter()->Voltage();
        return v.IsNull() ? NullableSingle() : NullableSingle(v.SingleValue() * 2.0f);
    };
    return row;
}

QByteArray Ask(QLocalSocket& socket, const QByteArray& line) {
    socket.write(line + '\n');
    if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, 5000))
        return "<none>";
    return socket.readLine().trimmed();
}

} // namespace

// The channel catalogue is the one description of the readings and settings: the readouts, the
// recording, remote control, publishing and the formulas are made from it.
class TestChannelCatalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    // The program's rows agree with the history's columns and with what formulas have always been
    // able to read, and no two rows share a name that something looks them up by.
    void programRowsAgreeWithTheirUsers() {
        const ChannelCatalogue& c = *ChannelCatalogue::Standard();
        QCOMPARE(c.Count(), int(ChannelCatalogue::BuiltInCount));
        const QList<int>& recorded = c.RecordedChannels();
        QCOMPARE(recorded.size(), qsizetype(ReadingsChannel::Count));
        for (int column = 0; column < ReadingsChannel::Count; ++column) {
            const ChannelInfo& row = c.Row(recorded[column]);
            QCOMPARE(QString::fromLatin1(row.Name), ReadingsChannel::Name(ReadingsChannel::Id(column)));
            QCOMPARE(row.Unit, ReadingsChannel::UnitOf(ReadingsChannel::Id(column)));
        }
        QCOMPARE(c.Keywords(), Calculation::PossibleTypes());
        // Published readings and settings are keys of different objects; within each, unique.
        QSet<QByteArray> published, settings, headers;
        for (const ChannelInfo& row : c.Rows()) {
            QSet<QByteArray>& keys = row.Type == ChannelInfo::Kind::Setting ? settings : published;
            if (row.Published || row.Type == ChannelInfo::Kind::Setting) {
                QVERIFY2(!keys.contains(row.Key), row.Key);
                keys.insert(row.Key);
            }
            if (row.ScpiHeader) {
                QVERIFY2(!headers.contains(row.ScpiHeader), row.ScpiHeader);
                headers.insert(row.ScpiHeader);
            }
            if (row.Keyword)
                QVERIFY2(row.FormulaMinimum <= row.FormulaMaximum, row.Keyword);
        }
        // The session's settings are what the catalogue says may be set.
        InstrumentSession session([] { return QList<VendorDevice>(); });
        for (int id = 0; id < InstrumentSetting::Count; ++id) {
            const int channel = c.ChannelOfSetting(InstrumentSetting::Id(id));
            QVERIFY(channel >= 0);
            const ChannelInfo& row = c.Row(channel);
            QVERIFY(row.Limits);
            const InstrumentSetting& setting = session.Setting(InstrumentSetting::Id(id));
            QCOMPARE(setting.Minimum(), row.Limits->Minimum);
            QCOMPARE(setting.Step(), row.Limits->Step);
            QCOMPARE(setting.DecimalPlaces(), row.Decimals);
            QCOMPARE(setting.Default(), row.Limits->Default);
            // The outputs start under their maxima' defaults; the others at their own maximum.
            if (id != InstrumentSetting::OutputVoltage && id != InstrumentSetting::OutputCurrent)
                QCOMPARE(setting.Maximum(), row.Limits->Maximum);
        }
    }

    // One more row, and it is in the readouts' model, the CSV header and rows, FETCh:ALL? and its
    // own FETCh query, the published readings and the formulas' keywords, with the instrument's
    // value: nothing but the row was written for it.
    void aNewRowReachesEveryUser() {
        SimulatedBench bench;
        QVERIFY(bench.IsValid());
        SimulatorThread* sim = bench.AddSimulator();
        InstrumentSession session([&bench] { return bench.Devices(); });
        const std::shared_ptr<const ChannelCatalogue> catalogue =
            ChannelCatalogue::Standard()->With(DoubledInput());
        session.UseCatalogue(catalogue);
        const int channel = catalogue->Count() - 1;

        MainWindow window(session);
        RemoteServer server(session);
        RemoteOptions options;
        options.LocalSocketPath = bench.FilePath(QStringLiteral("scpi"));
        options.TokenFile = bench.FilePath(QStringLiteral("token"));
        QString error;
        QVERIFY2(server.Start(options, &error), qPrintable(error));

        session.Connect(sim->SlavePath());
        // The simulated voltmeter reads 3.3 V.
        QTRY_VERIFY_WITH_TIMEOUT(session.Readings()[channel].HasValue(), 5000);
        QCOMPARE(session.Readings()[channel].SingleValue(),
                 session.Readings()[ChannelCatalogue::VoltmeterInput].SingleValue() * 2.0f);
        const float doubled = session.Readings()[channel].SingleValue();
        QVERIFY(std::abs(doubled - 6.6f) < 0.05f);

        // The readouts' model.
        const ReadingsTableModel& model = window.ReadingsModel();
        int modelRow = -1;
        for (int r = 0; r < model.rowCount(); ++r) {
            if (model.ChannelOf(r) == channel)
                modelRow = r;
        }
        QVERIFY(modelRow >= 0);
        QCOMPARE(model.data(model.index(modelRow, ReadingsTableModel::NameColumn)).toString(),
                 QString("Input Doubled"));
        QTRY_VERIFY_WITH_TIMEOUT(
            model.data(model.index(modelRow, ReadingsTableModel::ValueColumn)).toString().startsWith("6."),
            3000);
        QCOMPARE(model.data(model.index(modelRow, ReadingsTableModel::UnitColumn)).toString(), QString("V"));

        // The formulas read it by its keyword.
        CalculationRunner& runner = session.Calculations();
        QVERIFY(runner.Keywords().contains("inputdoubled"));
        runner.SetFormula(CalculationRunner::Threshold, "InputDoubled / 2");
        QTRY_COMPARE_WITH_TIMEOUT(
            CalculationRunner::ResultText(CalculationRunner::Threshold,
                                          runner.CalculationOf(CalculationRunner::Threshold))
                .left(5),
            QString("= 3.3"), 3000);

        // Remote control: its own query, and the last reading of FETCh:ALL?.
        QLocalSocket socket;
        socket.connectToServer(options.LocalSocketPath);
        QVERIFY(socket.waitForConnected(3000));
        const QByteArray own = Ask(socket, "FETCh:VOLTage:DOUBled?");
        QVERIFY2(std::abs(own.toDouble() - 6.6) < 0.05, own.constData());
        const QList<QByteArray> all = Ask(socket, "FETCh:ALL?").split(',');
        QCOMPARE(all.size(), qsizetype(catalogue->ScpiChannels().size() + 2));
        QVERIFY2(std::abs(all[all.size() - 3].toDouble() - 6.6) < 0.05, all.join(',').constData());

        // The published readings.
        const QJsonObject payload =
            QJsonDocument::fromJson(
                PublishPayloads::ReadingsJson(session.Readings(), QDateTime::currentDateTimeUtc()))
                .object();
        const QJsonObject published = payload.value("inputDoubled").toObject();
        QCOMPARE(published.value("unit").toString(), QString("V"));
        QVERIFY(std::abs(published.value("value").toDouble() - 6.6) < 0.05);

        // The recording: the last column, filled.
        const QString path = bench.FilePath(QStringLiteral("readings.csv"));
        QVERIFY2(session.Recorder().StartRecording(path, &error), qPrintable(error));
        QTest::qWait(600);
        session.Recorder().StopRecording();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QVERIFY(lines.size() >= 3);
        QVERIFY2(lines[0].trimmed().endsWith(",Input Doubled (V)"), lines[0].constData());
        const QList<QByteArray> cells = lines.last().trimmed().split(',');
        QCOMPARE(cells.size(), lines[0].split(',').size());
        QVERIFY2(std::abs(cells.last().toDouble() - 6.6) < 0.05, lines.last().constData());
    }

    // Remote control and publishing know the instrument through the session alone, and nothing in
    // the windows reaches past it either.
    void layersReachTheInstrumentOnlyThroughTheSession() {
        const QRegularExpression include(QStringLiteral("#include \"(instrument|link)/"));
        for (const char* folder : {"src/remote", "src/publish", "src/ui"}) {
            QDirIterator it(QStringLiteral(WRENBOX_SOURCE_DIR "/") + QLatin1String(folder),
                            {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                QVERIFY2(!include.match(text).hasMatch(), qPrintable(file.fileName()));
            }
        }
    }
};

QTEST_MAIN(TestChannelCatalogue)
#include "tst_channelcatalogue.moc"
