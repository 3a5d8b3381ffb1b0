#include "ui/DeviceChooser.h"

#include "session/InstrumentBench.h"
#include "session/InstrumentSession.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

namespace {

// Room the pop-up's frame and arrow take from its width.
constexpr int kFrameAndArrow = 36;

// What a row of the pop-up stands for; a separator has none.
constexpr int kKindRole = Qt::UserRole + 1;
enum RowKind { Separator = 0, Instrument, InUse, NoneRow, OpenInNewWindow };

// Connected to an instrument, or opening or letting go of one.
bool HoldsAnInstrument(const InstrumentSession& session) {
    return session.IsConnected() || !session.IsIdle();
}

RowKind KindOf(const QComboBox& popup, int row) {
    return RowKind(popup.itemData(row, kKindRole).toInt());
}

void AddRow(QComboBox& popup, const QString& text, const QString& path, RowKind kind) {
    popup.addItem(text, path);
    const int row = popup.count() - 1;
    popup.setItemData(row, int(kind), kKindRole);
    if (kind == InUse) {
        if (auto* model = qobject_cast<QStandardItemModel*>(popup.model()))
            model->item(row)->setEnabled(false);
    }
}

// Fills the pop-up for `session` with its instruments as last listed and "None", then the
// instruments nobody holds to open in a new window while this session holds one; `bench`, when
// there is one, tells which another session holds. Returns the row of `path` among the
// instruments, -1 when it is not one.
int FillRows(QComboBox& popup, const InstrumentSession& session, const InstrumentBench* bench,
             const QList<VendorDevice>& devices, const QString& path) {
    int selected = -1;
    QList<VendorDevice> unheld;
    for (const VendorDevice& d : devices) {
        if (bench && bench->IsHeldByOther(d, &session)) {
            AddRow(popup, DeviceChooser::InUseText(d.Name()), d.Path(), InUse);
            continue;
        }
        if (!path.isEmpty() && d.Path() == path)
            selected = popup.count();
        AddRow(popup, d.Name(), d.Path(), Instrument);
        if (!session.Holds(d))
            unheld.append(d);
    }
    AddRow(popup, DeviceChooser::tr("None"), QString(), NoneRow);
    if (HoldsAnInstrument(session) && !unheld.isEmpty()) {
        popup.insertSeparator(popup.count());
        for (const VendorDevice& d : unheld)
            AddRow(popup, DeviceChooser::OpenInNewWindowText(d.Name()), d.Path(), OpenInNewWindow);
    }
    return selected;
}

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

void DeviceChooser::SetBench(const InstrumentBench* bench) {
    if (mBench)
        QObject::disconnect(mBench, nullptr, this, nullptr);
    mBench = bench;
    if (!bench)
        return;
    // Another window took or gave up an instrument: its row changes, the selection stays.
    connect(bench, &InstrumentBench::ClaimsChanged, this, [this] {
        const int index = mPopup.currentIndex();
        mShowDevices(index >= 0 && KindOf(mPopup, index) == Instrument ? mPopup.itemData(index).toString()
                                                                       : QString());
    });
}

QString DeviceChooser::InUseText(const QString& name) {
    return tr("%1 (in use)").arg(name);
}

QString DeviceChooser::OpenInNewWindowText(const QString& name) {
    return tr("Open in New Window: %1").arg(name);
}

int DeviceChooser::mNoneRow() const {
    for (int row = 0; row < mPopup.count(); ++row) {
        if (KindOf(mPopup, row) == NoneRow)
            return row;
    }
    return -1;
}

void DeviceChooser::ShowFreshList(bool autoSelect, const QString& preferred) {
    {
        const QSignalBlocker blocker(&mPopup);
        mPopup.clear();
    }
    // Lets go of any instrument first: the disconnected state is entered on the way.
    const QList<VendorDevice> devices = mSession.FindDevices();
    int pick = -1;
    {
        const QSignalBlocker blocker(&mPopup);
        FillRows(mPopup, mSession, mBench, devices, QString());
        mPopup.setCurrentIndex(-1);
    }
    mFitFont();
    const QList<VendorDevice> free = mBench ? mBench->FreeFor(devices, &mSession) : devices;
    const QString path = InstrumentSession::AutoConnectPath(free, {preferred}, false);
    // Without autoSelect only the preferred one is taken.
    if (!path.isEmpty() && (autoSelect || path == preferred))
        pick = mPopup.findData(path);
    mPopup.setCurrentIndex(pick >= 0 ? pick : mNoneRow());
}

void DeviceChooser::mShowDevices(const QString& path) {
    const QList<VendorDevice> devices = mSession.Devices();
    {
        const QSignalBlocker blocker(&mPopup);
        mPopup.clear();
        const int selected = FillRows(mPopup, mSession, mBench, devices, path);
        mPopup.setCurrentIndex(selected >= 0 ? selected : mNoneRow());
    }
    mFitFont();
}

void DeviceChooser::SelectionChanged() {
    const int index = mPopup.currentIndex();
    const RowKind kind = index < 0 ? NoneRow : KindOf(mPopup, index);
    switch (kind) {
    case NoneRow:
        mSession.LetGo();
        return;
    case Instrument:
        mSession.Connect(mPopup.itemData(index).toString());
        return;
    case OpenInNewWindow:
    case InUse:
    case Separator:
        break;
    }
    // Not a choice for this window: its instrument stays, and the row it showed comes back.
    const QString path = mPopup.itemData(index).toString();
    mShowDevices(HoldsAnInstrument(mSession) ? mSession.DevicePath() : QString());
    if (kind == OpenInNewWindow)
        emit OpenInNewWindowRequested(path);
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
