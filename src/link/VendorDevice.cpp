#include "link/VendorDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

const QString kProductPrefix = QStringLiteral("Wrenbox");

// Contents of a one-value sysfs attribute without its line end; null when the file is missing.
QString ReadAttribute(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The node name from a tty's uevent ("DEVNAME=..."), which may differ from the class entry's name
// when the node lives in a subfolder of /dev.
QString DeviceNodeName(const QString& ttyFolder, const QString& fallback) {
    const QString uevent = ReadAttribute(ttyFolder + QStringLiteral("/uevent"));
    const QStringList lines = uevent.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("DEVNAME="))) {
            const QString name = line.mid(8).trimmed();
            if (!name.isEmpty()) {
                return name;
            }
        }
    }
    return fallback;
}

// The USB device folder (the one with idVendor and bcdDevice) at or above folder, not above root.
QString FindUsbDeviceFolder(QString folder, const QString& root) {
    while (folder.startsWith(root + QLatin1Char('/'))) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")) &&
            QFileInfo::exists(folder + QStringLiteral("/bcdDevice"))) {
            return folder;
        }
        folder = QFileInfo(folder).path();
    }
    return {};
}

} // namespace

QList<VendorDevice> VendorDevice::FindDevices(const QList<VendorDevice>& additional) {
#ifdef Q_OS_LINUX
    return FindDevices(QStringLiteral("/sys"), additional);
#else
    return SelectDevices(ScanSerialPortInfo(), PresentAdditionalDevices(additional));
#endif
}

QList<VendorDevice> VendorDevice::FindDevices(const QString& sysfsRoot,
                                              const QList<VendorDevice>& additional) {
    return SelectDevices(ScanSysfs(sysfsRoot), PresentAdditionalDevices(additional));
}

QString VendorDevice::FindProductName(const PortFacts& port) {
    if (!port.product.startsWith(kProductPrefix, Qt::CaseInsensitive)) {
        return {};
    }
    if (port.serialNumber.isEmpty()) {
        return port.product;
    }
    return port.product + QStringLiteral(" #") + port.serialNumber;
}

QList<VendorDevice> VendorDevice::SelectDevices(const QList<PortFacts>& ports,
                                                const QList<VendorDevice>& additional) {
    QList<VendorDevice> devices;
    for (const PortFacts& port : ports) {
        const QString name = FindProductName(port);
        if (!name.isEmpty() && !port.path.isEmpty()) {
            devices.append(VendorDevice(name, port.path, port.serialNumber));
        }
    }
    devices.append(additional);
    std::stable_sort(devices.begin(), devices.end(), [](const VendorDevice& a, const VendorDevice& b) {
        const int byName = QString::compare(a.mName, b.mName, Qt::CaseInsensitive);
        if (byName != 0) {
            return byName < 0;
        }
        return a.mPath < b.mPath;
    });
    return devices;
}

QList<VendorDevice::PortFacts> VendorDevice::ScanSysfs(const QString& sysfsRoot,
                                                       const QString& deviceFolder) {
    QList<PortFacts> ports;
    const QString root = QDir(sysfsRoot).canonicalPath();
    if (root.isEmpty()) {
        return ports;
    }
    const QDir classTty(root + QStringLiteral("/class/tty"));
    const QStringList names =
        classTty.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString ttyFolder = classTty.filePath(name);
        const QString device = QFileInfo(ttyFolder + QStringLiteral("/device")).canonicalFilePath();
        if (device.isEmpty()) {
            continue; // virtual terminals and pseudo-terminals have no device
        }
        const QString usb = FindUsbDeviceFolder(device, root);
        if (usb.isEmpty()) {
            continue;
        }
        PortFacts port;
        port.path = deviceFolder + QLatin1Char('/') + DeviceNodeName(ttyFolder, name);
        port.product = ReadAttribute(usb + QStringLiteral("/product"));
        port.serialNumber = ReadAttribute(usb + QStringLiteral("/serial"));
        ports.append(port);
    }
    return ports;
}

QList<VendorDevice::PortFacts> VendorDevice::ScanSerialPortInfo() {
    QList<PortFacts> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        if (!info.hasVendorIdentifier()) {
            continue;
        }
        ports.append(PortFacts{info.systemLocation(), info.description(), info.serialNumber()});
    }
    return ports;
}

QList<VendorDevice> VendorDevice::PresentAdditionalDevices(const QList<VendorDevice>& additional) {
    QList<VendorDevice> present;
    for (const VendorDevice& device : additional) {
        // A path given by the user may be a link that a simulator makes and removes, like plugging.
        if (QFileInfo::exists(device.mPath)) {
            present.append(device);
        }
    }
    return present;
}
