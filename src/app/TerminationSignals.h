#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (Ctrl+C, logout, shutdown) into a Qt signal on the thread that owns this
// object, so the program can shut down in order instead of dying mid-command. The handler only
// writes the signal number into a socket pair; everything else happens in the event loop.
// At most one instance may exist at a time; destroying it restores the default handlers.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    explicit TerminationSignals(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool IsInstalled() const { return mInstalled; }

signals:
    void Received(int signalNumber);

private:
    void mReadSignal();

    QList<int> mSignals;
    QSocketNotifier* mNotifier = nullptr;
    bool mInstalled = false;
};
