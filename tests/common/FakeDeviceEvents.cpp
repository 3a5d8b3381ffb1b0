#include "FakeDeviceEvents.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One announcement per line: the action, a tab, the device node.
class PipeSource : public DeviceEventSource {
public:
    explicit PipeSource(int descriptor) : mDescriptor(descriptor) {}
    ~PipeSource() override { ::close(mDescriptor); }

    int Descriptor() const override { return mDescriptor; }

    Result Receive(QString* action, QString* deviceNode) override {
        while (!mBuffer.contains('\n')) {
            char chunk[256];
            const ssize_t n = ::read(mDescriptor, chunk, sizeof chunk);
            if (n > 0) {
                mBuffer.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Result::Nothing;
            return Result::Ended;
        }
        const qsizetype end = mBuffer.indexOf('\n');
        const QStringList fields = QString::fromUtf8(mBuffer.left(end)).split(QLatin1Char('\t'));
        mBuffer.remove(0, end + 1);
        *action = fields.value(0);
        *deviceNode = fields.value(1);
        return Result::Event;
    }

private:
    int mDescriptor;
    QByteArray mBuffer;
};

} // namespace

FakeDeviceEvents::FakeDeviceEvents() {
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    mReadEnd = ends[0];
    mWriteEnd = ends[1];
}

FakeDeviceEvents::~FakeDeviceEvents() {
    End();
    if (mReadEnd >= 0)
        ::close(mReadEnd);
}

std::unique_ptr<DeviceEventSource> FakeDeviceEvents::TakeSource() {
    if (mReadEnd < 0)
        return nullptr;
    auto source = std::make_unique<PipeSource>(mReadEnd);
    mReadEnd = -1;
    return source;
}

void FakeDeviceEvents::Announce(const QString& action, const QString& deviceNode) {
    if (mWriteEnd < 0)
        return;
    const QByteArray line = (action + QLatin1Char('\t') + deviceNode + QLatin1Char('\n')).toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(mWriteEnd, line.constData(), size_t(line.size()));
}

void FakeDeviceEvents::End() {
    if (mWriteEnd >= 0)
        ::close(mWriteEnd);
    mWriteEnd = -1;
}
