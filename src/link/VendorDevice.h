#pragma once

#include <QList>
#include <QString>

// One attached instrument as the port menu shows it: a display name (the USB product string, then
// " #" and the USB serial number when the device reports one) and the device path to open. The
// serial number is kept apart as well, to know the instrument again when it comes back elsewhere.
class VendorDevice {
public:
    // What the system says about one serial port that sits on a USB device.
    struct PortFacts {
        QString path;
        QString product;
        // Null when the device reports no serial number.
        QString serialNumber;
    };

    VendorDevice(const QString& name, const QString& path, const QString& serialNumber = {})
        : mName(name), mPath(path), mSerialNumber(serialNumber) {}

    QString Name() const { return mName; }
    QString Path() const { return mPath; }
    // The USB serial number; empty when the device reports none or is not a USB device.
    QString SerialNumber() const { return mSerialNumber; }

    bool operator==(const VendorDevice& other) const = default;

    // The attached instruments plus the `additional` entries (the simulator, ports named by the
    // user) whose path exists, sorted by name.
    static QList<VendorDevice> FindDevices(const QList<VendorDevice>& additional = {});
    // The same, discovering through the sysfs tree below sysfsRoot (normally "/sys").
    static QList<VendorDevice> FindDevices(const QString& sysfsRoot,
                                           const QList<VendorDevice>& additional = {});

    // Keeps the ports of USB devices whose product string begins with "Wrenbox", names them, adds
    // the additional entries and sorts the whole list by name.
    static QList<VendorDevice> SelectDevices(const QList<PortFacts>& ports,
                                             const QList<VendorDevice>& additional = {});
    // The display name of an instrument's port, or an empty text when the port is not an instrument's.
    static QString FindProductName(const PortFacts& port);

    // Every serial port below sysfsRoot/class/tty whose device hangs off a USB device, with that
    // device's product string and serial number; paths are deviceFolder + "/" + the device name.
    static QList<PortFacts> ScanSysfs(const QString& sysfsRoot, const QString& deviceFolder = "/dev");
    // The same facts from QSerialPortInfo, for systems without sysfs.
    static QList<PortFacts> ScanSerialPortInfo();

    // The entries of `additional` whose path exists now.
    static QList<VendorDevice> PresentAdditionalDevices(const QList<VendorDevice>& additional);

private:
    QString mName;
    QString mPath;
    QString mSerialNumber;
};
