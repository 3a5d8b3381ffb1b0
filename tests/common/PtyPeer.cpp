#include "PtyPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

PtyPeer::PtyPeer(QObject* parent) : QObject(parent) {
    mMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (mMaster < 0 || grantpt(mMaster) != 0 || unlockpt(mMaster) != 0) {
        Hangup();
        return;
    }
    mSlavePath = QString::fromLocal8Bit(ptsname(mMaster));
    // A master without an open slave reports a hang-up on every poll, so a socket notifier would
    // spin; a short poll interval is cheap and copes with the slave coming and going.
    mPollTimer.setInterval(2);
    connect(&mPollTimer, &QTimer::timeout, this, &PtyPeer::mPoll);
    mPollTimer.start();
}

PtyPeer::~PtyPeer() {
    Hangup();
}

bool PtyPeer::Send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (mMaster >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(mMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd pfd{mMaster, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }
    return done == bytes.size();
}

void PtyPeer::Hangup() {
    mPollTimer.stop();
    if (mMaster >= 0) {
        ::close(mMaster);
        mMaster = -1;
    }
}

bool PtyPeer::IsSlaveOpen() const {
    if (mMaster < 0) {
        return false;
    }
    pollfd pfd{mMaster, POLLIN, 0};
    if (::poll(&pfd, 1, 0) < 0) {
        return false;
    }
    return (pfd.revents & POLLHUP) == 0;
}

void PtyPeer::mPoll() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(mMaster, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        mReceived.append(chunk, n);
        mPending.append(chunk, n);
    }
    qsizetype end;
    while ((end = mPending.indexOf('\r')) >= 0) {
        const QString command = QString::fromUtf8(mPending.left(end));
        mPending.remove(0, end + 1);
        mCommands.append(command);
        emit CommandReceived(command);
        if (mResponder && mMaster >= 0) {
            const QByteArray answer = mResponder(command);
            if (!answer.isEmpty()) {
                Send(answer);
            }
        }
    }
}
