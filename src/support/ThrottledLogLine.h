#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// A log line that follows a state which is looked at far more often than it is worth logging (at
// every display update): written when its text differs from the last one written, and then at
// most once per interval. A change held back by the interval is written when the interval ends,
// so the log always comes to show the latest state; an unchanged text is never written again.
class ThrottledLogLine : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};

    explicit ThrottledLogLine(QObject* parent = nullptr);
    ~ThrottledLogLine() override;

    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return mInterval; }

    // The current text of the state.
    void Log(const QString& text);
    // Writes a text held back by the interval now.
    void Flush();

private:
    void mWrite(QString text);

    std::chrono::milliseconds mInterval = kDefaultInterval;
    QString mWritten;
    bool mHaveWritten = false;
    QString mHeld;
    bool mHolding = false;
    QElapsedTimer mSinceWritten;
    QTimer mHeldTimer;
};
