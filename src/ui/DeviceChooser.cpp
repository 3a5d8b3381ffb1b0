#include "ui/DeviceChooser.h"

#include "session/InstrumentSession.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace {

// Room the pop-up's frame and arrow take from its width.
constexpr int kFrameAndArrow = 36;

} // namespace

DeviceChooser::DeviceChooser(QComboBox& popup, InstrumentSession& session, QObject* parent)
    : QObject(parent), mPopup(popup), mSession(session) {
    connect(&popup, &QComboBox::currentIndexChanged, this, [this] {
        SelectionChanged();
        // A user's pick that changed the row is reported once more, at once, as activated; a change
        // made by code is not, so the mark lasts only until the event loop runs again.
        mChangeHandled = true;
        QTimer::singleShot(0, this, [this] { mChangeHandled = false; });
    });
    // Picking the row that is already selected changes nothing, but after a failed open it is the
    // way to try that instrument again. A working connection is left alone: opening it again would
    // switch its output off.
    connect(&popup, &QComboBox::activated, this, [this] {
        const bool handled = mChangeHandled;
        mChangeHandled = false;
        if (!handled && mSession.IsIdle())
            SelectionChanged();
    });
    connect(&session, &InstrumentSession::DevicesChanged, this, [this] {
        const int index = mPopup.currentIndex();
        mShowDevices(index >= 0 ? mPopup.itemData(index).toString() : QString());
    });
    connect(&session, &InstrumentSession::ConnectionChanged, this,
            [this](InstrumentSession*, bool connected) {
                // The session may have connected by itself, to an instrument just plugged in.
                if (connected && mPopup.currentData().toString() != mSession.DevicePath())
                    mShowDevices(mSession.DevicePath());
            });
    // The session has closed the port and taken the list afresh; "None" is shown selected without
    // the user's choice of it, which would stop the session awaiting the instrument's return.
    connect(&session, &InstrumentSession::ContactLostChanged, this, [this](InstrumentSession*, bool lost) {
        if (lost)
            mShowDevices(QString());
    });
}

void DeviceChooser::ShowFreshList(bool autoSelect) {
    {
        const QSignalBlocker blocker(&mPopup);
        mPopup.clear();
    }
    // Lets go of any instrument first: the disconnected state is entered on the way.
    const QList<VendorDevice> devices = mSession.FindDevices();
    {
        const QSignalBlocker blocker(&mPopup);
        for (const VendorDevice& d : devices)
            mPopup.addItem(d.Name(), d.Path());
        mPopup.addItem(QStringLiteral("None"));
        mPopup.setCurrentIndex(-1);
    }
    mFitFont();
    const int rows = mPopup.count();
    mPopup.setCurrentIndex(!autoSelect || rows > 2 ? rows - 1 : 0);
}

void DeviceChooser::mShowDevices(const QString& path) {
    const QList<VendorDevice> devices = mSession.Devices();
    {
        const QSignalBlocker blocker(&mPopup);
        mPopup.clear();
        int selected = -1;
        for (const VendorDevice& d : devices) {
            if (!path.isEmpty() && d.Path() == path)
                selected = mPopup.count();
            mPopup.addItem(d.Name(), d.Path());
        }
        mPopup.addItem(QStringLiteral("None"));
        mPopup.setCurrentIndex(selected >= 0 ? selected : mPopup.count() - 1);
    }
    mFitFont();
}

void DeviceChooser::SelectionChanged() {
    const int index = mPopup.currentIndex();
    if (index < 0 || index == mPopup.count() - 1) {
        mSession.LetGo();
        return;
    }
    mSession.Connect(mPopup.itemData(index).toString());
}

void DeviceChooser::mFitFont() {
    QWidget* window = mPopup.window();
    QFont f = window ? window->font() : mPopup.font();
    int widest = 0;
    const QFontMetrics metrics(f);
    for (int i = 0; i < mPopup.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(mPopup.itemText(i)));
    const int room = mPopup.width() - kFrameAndArrow;
    if (widest > room && widest > 0 && f.pointSizeF() > 0)
        f.setPointSizeF(std::max(f.pointSizeF() * room / widest, f.pointSizeF() * 0.75));
    mPopup.setFont(f);
}
