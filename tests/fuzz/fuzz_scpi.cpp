// Remote-control command lines: any bytes, delivered in pieces of any size, through one client's
// line assembly, the parser and the command table, against a session with no instrument. All that
// may come back is whole reply lines of printable text, no more of them than there were queries and
// none of them long; the error queue holds well-formed entries and never more than its bound; no
// setting moves from its default and the output stays off. With a token required, nothing but the
// error queue is answered before the token is given.
//
// Input: byte 0 chooses the delivery (bits 0-5: the piece size, 1 to 64 bytes; bit 6: the client
// must give the token "fuzz-token" first); the rest is what the client sends.
#include "FuzzSupport.h"
#include "remote/RemoteClient.h"
#include "remote/ScpiCommands.h"
#include "session/InstrumentSession.h"

#include <QBuffer>
#include <QRegularExpression>

#include <cstdint>

namespace {

using FuzzSupport::Check;

InstrumentSession* gSession = nullptr;
ScpiCommands* gCommands = nullptr;

// A reply line: printable ASCII only.
bool IsPrintable(const QByteArray& line) {
    for (char c : line)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(true);
    gSession = new InstrumentSession([] { return QList<VendorDevice>(); });
    gCommands = new ScpiCommands();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int piece = (data[0] & 0x3f) + 1;
    const bool tokenRequired = (data[0] & 0x40) != 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    auto* replies = new QBuffer();
    replies->open(QIODevice::WriteOnly);
    RemoteClient client(replies, *gSession, *gCommands, QStringLiteral("fuzz"));
    if (tokenRequired)
        client.RequireToken("fuzz-token");
    for (qsizetype at = 0; at < input.size(); at += piece)
        client.Receive(input.mid(at, piece));
    const QByteArray output = replies->data();

    // Whole lines only, each short and printable, at most one per query.
    Check(output.isEmpty() || output.endsWith('\n'), "reply without its line end");
    const QList<QByteArray> lines = output.isEmpty() ? QList<QByteArray>() : output.chopped(1).split('\n');
    Check(lines.size() <= input.count('?'), "more replies than queries",
          QString::number(lines.size()) + QStringLiteral(" replies"));
    for (const QByteArray& line : lines) {
        Check(line.size() <= 256, "reply line too long", QString::fromLatin1(line.left(300)));
        Check(IsPrintable(line), "reply line not printable", QString::fromLatin1(line.toHex()));
    }
    // The error queue: well-formed entries, never more than its bound.
    static const QRegularExpression entry(QStringLiteral("^-?[0-9]+,\"[^\"]*\"$"));
    // Before the token only the error queue answers.
    if (tokenRequired && !input.contains("fuzz-token")) {
        for (const QByteArray& line : lines)
            Check(entry.match(QString::fromLatin1(line)).hasMatch(),
                  "a reply before the token other than an error", QString::fromLatin1(line.left(300)));
    }
    int errors = 0;
    for (;; ++errors) {
        const QByteArray error = client.TakeError();
        Check(entry.match(QString::fromLatin1(error)).hasMatch(), "malformed error entry",
              QString::fromLatin1(error));
        if (error.startsWith("0,"))
            break;
        Check(errors < RemoteClient::kMaxErrors, "error queue beyond its bound");
    }

    // No instrument: nothing moves.
    Check(!gSession->IsOutputOn(), "output switched on without an instrument");
    for (int i = 0; i < InstrumentSetting::Count; ++i) {
        const InstrumentSetting& setting = gSession->Setting(InstrumentSetting::Id(i));
        Check(setting.Value() == setting.Default(), "a setting moved without an instrument",
              QString::number(i) + QLatin1Char(' ') + QString::number(setting.Value(), 'g', 9));
    }
    return 0;
}
