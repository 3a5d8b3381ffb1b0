// Remote control under load, against a simulated instrument at the normal poll rates.
//  1. Round trip of MEASure:VOLTage? on the local socket and on TCP (loopback): p50, p99 and the
//     slowest, one client asking as fast as it can.
//  2. The program idle (no client), then 16 clients each asking 100 times a second: the share of one
//     processor that the program's thread takes (session and server; the clients run on threads of
//     their own and are left out; the whole process is printed too), and the gaps between the
//     instrument's "M" polls (mean and largest), which remote clients must not stretch.
//  3. Hostile load: 4 clients flooding junk lines (reconnecting whenever dropped), then one client
//     that sends queries and never reads its replies: the M polls per second, a well-behaved local
//     client's round trip (p50, p99) at 100 queries a second, and the program thread's share.
//
// The round trips ask FETCh:VOLTage? (the latest reading); MEASure waits for a new one.
// Usage: bench_remote [seconds per load phase] [round trips per socket]   (default 10 s, 5000)
// The simulator runs as its own process (wrenbox-sim next to this binary) when it is there.

#include "BenchSimulator.h"
#include "instrument/Wrenbox.h"
#include "remote/RemoteServer.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A blocking client on a plain socket, so that its work stays on its own thread.
class LineClient {
public:
    static LineClient Local(const std::string& path) {
        LineClient c;
        c.mFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(c.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            c.Close();
        return c;
    }
    static LineClient Tcp(quint16 port) {
        LineClient c;
        c.mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(c.mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(c.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            c.Close();
        return c;
    }
    LineClient() = default;
    LineClient(LineClient&& other) noexcept : mFd(other.mFd), mBuffer(std::move(other.mBuffer)) {
        other.mFd = -1;
    }
    ~LineClient() { Close(); }
    bool IsOpen() const { return mFd >= 0; }
    void Close() {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }
    // Sends bytes without reading anything back; false when the connection failed.
    bool Send(const std::string& bytes) {
        return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Sends a line and reads the reply line; false when the connection failed.
    bool Query(const char* line, std::string* reply) {
        const size_t length = std::strlen(line);
        if (::send(mFd, line, length, MSG_NOSIGNAL) != ssize_t(length))
            return false;
        for (;;) {
            const size_t end = mBuffer.find('\n');
            if (end != std::string::npos) {
                *reply = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                return true;
            }
            char chunk[512];
            const ssize_t got = ::recv(mFd, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return false;
            mBuffer.append(chunk, size_t(got));
        }
    }

private:
    int mFd = -1;
    std::string mBuffer;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Runs `work` on a thread while the event loop serves (sleeping between events), until it ends.
void ServeWhile(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

// Serves events for `milliseconds`, sleeping between them.
void Serve(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves events until `ready` or the timeout; whether it became ready.
bool WaitFor(const std::function<bool()>& ready, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > milliseconds)
            return false;
        Serve(10);
    }
    return true;
}

struct Gaps {
    qint64 count = 0;
    double sum = 0.0;
    double largest = 0.0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const int seconds = arguments.size() > 0 ? std::max(1, arguments[0].toInt()) : 10;
    const int roundTrips = arguments.size() > 1 ? std::max(100, arguments[1].toInt()) : 5000;

    QTemporaryDir folder;
    Logging::SetDestination(folder.filePath(QStringLiteral("logs")));

    BenchSimulator simulator;
    if (simulator.Port().isEmpty()) {
        std::fprintf(stderr, "no simulated instrument\n");
        return 1;
    }
    const QList<VendorDevice> devices = {VendorDevice("Wrenbox Simulator #SIM0001", simulator.Port())};
    InstrumentSession session([&devices] { return devices; });
    session.Connect(simulator.Port());
    if (!WaitFor(
            [&] {
                return session.IsConnected() &&
                       session.Readings()[ChannelCatalogue::VoltmeterResult].HasValue();
            },
            10000)) {
        std::fprintf(stderr, "no readings from the simulated instrument\n");
        return 1;
    }

    RemoteServer server(session);
    RemoteOptions options;
    options.LocalSocketPath = folder.filePath(QStringLiteral("scpi"));
    options.TcpPort = 0;
    QString error;
    if (!server.Start(options, &error)) {
        std::fprintf(stderr, "remote control did not start: %s\n", qPrintable(error));
        return 1;
    }

    // The gaps between the instrument's answers to "M".
    Gaps gaps;
    QElapsedTimer pollClock;
    qint64 lastPoll = -1;
    QObject::connect(&session.Instrument(), &SynchronousSerial::ResponseAvailable, &app,
                     [&](SynchronousSerial* sender, const QString&) {
                         if (!sender->AnsweredCommand().startsWith(QLatin1Char('M')))
                             return;
                         const qint64 now = pollClock.nsecsElapsed();
                         if (lastPoll >= 0) {
                             const double gap = double(now - lastPoll) * 1e-6;
                             ++gaps.count;
                             gaps.sum += gap;
                             gaps.largest = std::max(gaps.largest, gap);
                         }
                         lastPoll = now;
                     });
    pollClock.start();

    std::printf("bench_remote: simulator %s, %d round trips per socket, %d s per load phase\n",
                simulator.InProcess() ? "in this process (its work is counted)" : "in its own process",
                roundTrips, seconds);

    // ---- 1. Round trips
    const auto roundTrip = [&](const char* name, const std::function<LineClient()>& open) {
        std::vector<double> times;
        times.reserve(size_t(roundTrips));
        bool failed = false;
        ServeWhile([&] {
            LineClient client = open();
            std::string reply;
            for (int i = 0; i < roundTrips && !failed; ++i) {
                const auto start = Clock::now();
                failed = !client.Query("FETCh:VOLTage?\n", &reply);
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
        if (failed) {
            std::printf("  %-14s connection failed\n", name);
            return;
        }
        std::printf("  %-14s p50 %.3f ms  p99 %.3f ms  slowest %.3f ms  (goal: p99 < 1 ms)\n", name,
                    Percentile(times, 0.50), Percentile(times, 0.99), Percentile(times, 1.0));
    };
    std::printf("FETCh:VOLTage? round trip\n");
    const std::string localPath = server.LocalSocketPath().toStdString();
    const quint16 tcpPort = server.TcpPort();
    roundTrip("local socket", [&] { return LineClient::Local(localPath); });
    roundTrip("TCP loopback", [&] { return LineClient::Tcp(tcpPort); });

    // ---- 2. Idle, then 16 clients at 100 queries per second each
    const auto phase = [&](const char* name, int clients) {
        gaps = Gaps();
        lastPoll = -1;
        std::atomic<qint64> answered{0};
        std::atomic<qint64> failures{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                LineClient client = c % 2 ? LineClient::Tcp(tcpPort) : LineClient::Local(localPath);
                std::string reply;
                auto next = Clock::now();
                while (!stop) {
                    next += std::chrono::milliseconds(10);
                    if (client.Query("FETC:VOLT?\n", &reply))
                        ++answered;
                    else
                        ++failures;
                    std::this_thread::sleep_until(next);
                }
            });
        const double threadStart = ThreadCpuSeconds();
        const double processStart = BenchSimulator::ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Serve(seconds * 1000);
        const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
        const double threadShare = (ThreadCpuSeconds() - threadStart) / elapsed * 100.0;
        const double processShare = (BenchSimulator::ProcessCpuSeconds() - processStart) / elapsed * 100.0;
        stop = true;
        ServeWhile([&] {
            for (std::thread& t : threads)
                t.join();
        });
        std::printf(
            "  %-22s program thread %5.1f %% of a CPU (whole process %5.1f %%), %.0f queries/s answered",
            name, threadShare, processShare, double(answered) / elapsed);
        if (failures > 0)
            std::printf(", %lld failed", static_cast<long long>(failures.load()));
        std::printf("\n  %-22s M polls: %lld, gap mean %.1f ms, largest %.1f ms (poll interval %d ms)\n", "",
                    static_cast<long long>(gaps.count), gaps.count ? gaps.sum / double(gaps.count) : 0.0,
                    gaps.largest, Wrenbox::kGetMDataInterval);
    };
    std::printf("Load\n");
    phase("no client", 0);
    phase("16 clients x 100/s", RemoteServer::kMaxClients);

    // ---- 3. Hostile clients beside a well-behaved one
    const auto hostile = [&](const char* name, int count, const std::string& chunk) {
        gaps = Gaps();
        lastPoll = -1;
        std::atomic<bool> stop{false};
        std::atomic<qint64> reconnects{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < count; ++c)
            threads.emplace_back([&] {
                while (!stop) {
                    LineClient client = LineClient::Tcp(tcpPort);
                    while (!stop && client.IsOpen() && client.Send(chunk)) {
                    }
                    ++reconnects;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        std::vector<double> times;
        std::thread probe([&] {
            LineClient client = LineClient::Local(localPath);
            std::string reply;
            auto next = Clock::now();
            while (!stop) {
                next += std::chrono::milliseconds(10);
                const auto start = Clock::now();
                if (!client.Query("FETC:VOLT?\n", &reply))
                    break;
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_until(next);
            }
        });
        const double threadStart = ThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Serve(seconds * 1000);
        const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
        const double threadShare = (ThreadCpuSeconds() - threadStart) / elapsed * 100.0;
        const qint64 polls = gaps.count;
        const double largestGap = gaps.largest;
        stop = true;
        ServeWhile([&] {
            // A flooder blocked in send() wakes when the server drops it or the socket closes.
            for (std::thread& t : threads)
                t.join();
            probe.join();
        });
        std::printf("  %-22s M polls %.1f/s (goal 20 within 5 %%, largest gap %.1f ms), program thread %5.1f "
                    "%% of a CPU "
                    "(goal < 25 %%), %lld connections dropped\n",
                    name, double(polls) / elapsed, largestGap, threadShare,
                    static_cast<long long>(reconnects.load()));
        std::printf(
            "  %-22s other client's round trip p50 %.3f ms, p99 %.3f ms (goal p99 < 5 ms), %zu answered\n",
            "", Percentile(times, 0.50), Percentile(times, 0.99), times.size());
    };
    std::string junk;
    for (int i = 0; i < 256; ++i)
        junk += "JUNK:JUNK 1\n";
    std::string unread;
    for (int i = 0; i < 256; ++i)
        unread += "FETC:ALL?\n";
    std::printf("Hostile clients\n");
    hostile("4 clients flooding junk", 4, junk);
    hostile("1 client never reading", 1, unread);

    server.Stop();
    session.Close();
    WaitFor([&] { return session.IsIdle(); }, 3000);
    return 0;
}
