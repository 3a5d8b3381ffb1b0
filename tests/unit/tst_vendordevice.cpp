/*
 * Tests for VendorDevice discovery. SelectDevices takes port facts (path, product, serial) and
 * keeps those with a non-empty path whose product starts with "Wrenbox", in any letter case. It
 * names each kept port after its product, adds " #serial" when the serial is not empty, adds any
 * extra entries and sorts the result by name and then by path. ScanSysfs reads those facts from a
 * sysfs-shaped tree under a given root, and FindDevices combines scanning with selection.
 * SysfsFixture builds such trees in a temporary folder, so the scan can be checked without real
 * hardware.
 */
#include "link/VendorDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Facts = VendorDevice::PortFacts;

// These declarations let the lists serve as QTest data columns read back by QFETCH.
Q_DECLARE_METATYPE(QList<VendorDevice>)
Q_DECLARE_METATYPE(QList<Facts>)

namespace {

// Renders each device as "name @ path", so a whole result can be checked with a single QCOMPARE
// that prints readably.
QStringList Describe(const QList<VendorDevice>& devices) {
    QStringList lines;
    for (const VendorDevice& device : devices) {
        lines.append(device.Name() + " @ " + device.Path());
    }
    return lines;
}

// Builds a small sysfs tree shaped like the real one: USB devices with their attribute files,
// interfaces below them, tty class entries as relative links into the device tree.
class SysfsFixture {
public:
    // mRoot plays the part of the sysfs root: devices go below mRoot/devices and tty class links
    // below mRoot/class/tty.
    explicit SysfsFixture(const QString& root) : mRoot(root) {}

    // A USB device folder (relative to devices/) with its attributes; a null serial leaves the file out.
    void UsbDevice(const QString& folder, const QString& product, const QString& serial = QString()) {
        const QString path = mRoot + "/devices/" + folder;
        QVERIFY(QDir().mkpath(path));
        // The attribute files end in a newline as kernel files do. The expected facts have no
        // trailing newline, so the scanner has to drop it.
        Write(path + "/idVendor", "1d50\n");
        Write(path + "/bcdDevice", "0100\n");
        if (!product.isNull()) {
            Write(path + "/product", product + "\n");
        }
        if (!serial.isNull()) {
            Write(path + "/serial", serial + "\n");
        }
    }

    // A tty whose device is `deviceFolder` (relative to devices/), listed in class/tty.
    void Tty(const QString& name, const QString& deviceFolder, const QString& devName = QString()) {
        const QString devices = mRoot + "/devices/";
        // The tty folder sits below the device folder, at deviceFolder/tty/name.
        const QString ttyFolder = devices + deviceFolder + "/tty/" + name;
        QVERIFY(QDir().mkpath(ttyFolder));
        // The link is relative: from devices/X/tty/name back to devices/X it is "../..", so it
        // resolves inside the temporary tree wherever that tree lives.
        QVERIFY(QFile::link(QDir(ttyFolder).relativeFilePath(devices + deviceFolder), ttyFolder + "/device"));
        // DEVNAME is written only when devName is given. Without it, as for ttyACM1, the port path
        // expected is "/dev/" plus the tty name.
        Write(ttyFolder + "/uevent",
              "MAJOR=166\nMINOR=0\n" + (devName.isEmpty() ? QString() : "DEVNAME=" + devName + "\n"));
        Link(ttyFolder, name);
    }

    // A tty without a device link, as the virtual consoles and pseudo-terminals have.
    void VirtualTty(const QString& name) {
        // These entries get no device link and no uevent file, and the expected scan results
        // contain none of them.
        const QString ttyFolder = mRoot + "/devices/virtual/tty/" + name;
        QVERIFY(QDir().mkpath(ttyFolder));
        Link(ttyFolder, name);
    }

private:
    void Link(const QString& ttyFolder, const QString& name) {
        const QString classTty = mRoot + "/class/tty";
        QVERIFY(QDir().mkpath(classTty));
        // For example, class/tty/console links to "../../devices/virtual/tty/console".
        QVERIFY(QFile::link(QDir(classTty).relativeFilePath(ttyFolder), classTty + "/" + name));
    }
    // A failed QVERIFY in these void helpers returns only from the helper; QTest still records the
    // failure, so the test fails.
    static void Write(const QString& path, const QString& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QString mRoot;
};

} // namespace

class TestVendorDevice : public QObject {
    Q_OBJECT
private slots:

    void select_data() {
        QTest::addColumn<QList<Facts>>("ports");
        QTest::addColumn<QList<VendorDevice>>("additional");
        QTest::addColumn<QStringList>("expected");

        // Names compare as strings, so "#0017" sorts before "#0042" regardless of the order of the
        // ports.
        QTest::newRow("two instruments sorted by name")
            << QList<Facts>{{"/dev/ttyACM0", "Wrenbox", "0042"}, {"/dev/ttyACM1", "Wrenbox", "0017"}}
            << QList<VendorDevice>{}
            << QStringList{"Wrenbox #0017 @ /dev/ttyACM1", "Wrenbox #0042 @ /dev/ttyACM0"};
        QTest::newRow("foreign adapter left out")
            << QList<Facts>{{"/dev/ttyUSB0", "USB-Serial Controller", "A1"}, {"/dev/ttyACM0", "Wrenbox", "7"}}
            << QList<VendorDevice>{} << QStringList{"Wrenbox #7 @ /dev/ttyACM0"};
        QTest::newRow("longer product name kept whole")
            << QList<Facts>{{"/dev/ttyACM3", "Wrenbox Pro", "0100"}} << QList<VendorDevice>{}
            << QStringList{"Wrenbox Pro #0100 @ /dev/ttyACM3"};
        QTest::newRow("no serial number") << QList<Facts>{{"/dev/ttyACM2", "Wrenbox", QString()}}
                                          << QList<VendorDevice>{} << QStringList{"Wrenbox @ /dev/ttyACM2"};
        QTest::newRow("empty serial number")
            << QList<Facts>{{"/dev/ttyACM2", "Wrenbox", ""}} << QList<VendorDevice>{}
            << QStringList{"Wrenbox @ /dev/ttyACM2"};
        QTest::newRow("prefix without regard to letter case")
            << QList<Facts>{{"/dev/ttyACM0", "WRENBOX", "1"}} << QList<VendorDevice>{}
            << QStringList{"WRENBOX #1 @ /dev/ttyACM0"};
        // The prefix must be at the very start of the product name; "My Wrenbox" is dropped.
        QTest::newRow("prefix must be at the start")
            << QList<Facts>{{"/dev/ttyACM0", "My Wrenbox", "1"}} << QList<VendorDevice>{} << QStringList{};
        // A port with an empty path is dropped even though its product matches.
        QTest::newRow("port without path left out")
            << QList<Facts>{{"", "Wrenbox", "1"}} << QList<VendorDevice>{} << QStringList{};
        QTest::newRow("no ports") << QList<Facts>{} << QList<VendorDevice>{} << QStringList{};
        // A null serial gives the bare name, which sorts ahead of "Wrenbox #0001" because it is
        // shorter with the same beginning.
        QTest::newRow("name without serial sorts before numbered ones")
            << QList<Facts>{{"/dev/b", "Wrenbox", "0001"}, {"/dev/a", "Wrenbox", QString()}}
            << QList<VendorDevice>{} << QStringList{"Wrenbox @ /dev/a", "Wrenbox #0001 @ /dev/b"};
        // Extra entries keep their own names and paths and are sorted in among the scanned
        // devices: '#' sorts before '(', which sorts before 'S'.
        QTest::newRow("additional entries sorted in")
            << QList<Facts>{{"/dev/ttyACM0", "Wrenbox", "0042"}}
            << QList<VendorDevice>{{"Wrenbox Simulator #SIM0001", "/dev/pts/7"},
                                   {"Wrenbox (/dev/ttyS4)", "/dev/ttyS4"}}
            << QStringList{"Wrenbox #0042 @ /dev/ttyACM0", "Wrenbox (/dev/ttyS4) @ /dev/ttyS4",
                           "Wrenbox Simulator #SIM0001 @ /dev/pts/7"};
        QTest::newRow("only additional entries")
            << QList<Facts>{} << QList<VendorDevice>{{"Wrenbox Simulator #SIM0001", "/dev/pts/3"}}
            << QStringList{"Wrenbox Simulator #SIM0001 @ /dev/pts/3"};
        // When the names are equal, the path decides the order.
        QTest::newRow("same name ordered by path")
            << QList<Facts>{{"/dev/ttyACM1", "Wrenbox", "5"}, {"/dev/ttyACM0", "Wrenbox", "5"}}
            << QList<VendorDevice>{} << QStringList{"Wrenbox #5 @ /dev/ttyACM0", "Wrenbox #5 @ /dev/ttyACM1"};
    }
    void select() {
        QFETCH(QList<Facts>, ports);
        QFETCH(QList<VendorDevice>, additional);
        QFETCH(QStringList, expected);
        QCOMPARE(Describe(VendorDevice::SelectDevices(ports, additional)), expected);
    }

    void findInSysfsTree() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SysfsFixture sysfs(dir.path());
        // All devices hang below one bus path, nested as real USB topology is.
        const QString bus = "pci0000:00/0000:00:14.0/usb1";
        // The host controller has a product but no tty, and no result lists it.
        sysfs.UsbDevice(bus, "xHCI Host Controller");
        sysfs.UsbDevice(bus + "/1-1", "Wrenbox", "0042");
        sysfs.Tty("ttyACM0", bus + "/1-1/1-1:1.0", "ttyACM0");
        sysfs.UsbDevice(bus + "/1-2", "Wrenbox", "0017");
        sysfs.Tty("ttyACM1", bus + "/1-2/1-2:1.0");
        // A foreign adapter behind a hub whose own product name would match: the walk stops at the
        // adapter, the first USB device above the port.
        sysfs.UsbDevice(bus + "/1-3", "Wrenbox Hub");
        sysfs.UsbDevice(bus + "/1-3/1-3.1", "USB-Serial Controller", "A1B2C3");
        // This tty sits one folder deeper, below a ttyUSB0 folder inside the interface, but it is
        // still found and named /dev/ttyUSB0.
        sysfs.Tty("ttyUSB0", bus + "/1-3/1-3.1/1-3.1:1.0/ttyUSB0");
        sysfs.UsbDevice(bus + "/1-4", "Wrenbox");
        sysfs.Tty("ttyACM2", bus + "/1-4/1-4:1.0");
        sysfs.UsbDevice(bus + "/1-5", "Wrenbox Pro", "0100");
        sysfs.Tty("ttyACM3", bus + "/1-5/1-5:1.2");
        // A USB device that reports no product string at all.
        sysfs.UsbDevice(bus + "/1-6", QString(), "9");
        sysfs.Tty("ttyACM4", bus + "/1-6/1-6:1.0");
        // ttyS0 has no USB device above it, and the virtual ttys have no device at all; none of
        // the three appears among the scanned facts.
        sysfs.Tty("ttyS0", "platform/serial8250");
        sysfs.VirtualTty("console");
        sysfs.VirtualTty("ptmx");

        const QList<Facts> ports = VendorDevice::ScanSysfs(dir.path());
        QStringList scanned;
        for (const Facts& port : ports) {
            // A null serial prints as "-", so the check tells a missing serial file apart from an
            // empty serial.
            scanned.append(port.path + " " + port.product + " " +
                           (port.serialNumber.isNull() ? "-" : port.serialNumber));
        }
        // The expected facts are listed in path order, ttyACM0 to ttyACM4 and then ttyUSB0.
        QCOMPARE(scanned, (QStringList{"/dev/ttyACM0 Wrenbox 0042", "/dev/ttyACM1 Wrenbox 0017",
                                       "/dev/ttyACM2 Wrenbox -", "/dev/ttyACM3 Wrenbox Pro 0100",
                                       "/dev/ttyACM4  9", "/dev/ttyUSB0 USB-Serial Controller A1B2C3"}));

        // Only matching products remain, ordered by name: the serial-less "Wrenbox" comes first
        // and "Wrenbox Pro" last.
        QCOMPARE(Describe(VendorDevice::FindDevices(dir.path())),
                 (QStringList{"Wrenbox @ /dev/ttyACM2", "Wrenbox #0017 @ /dev/ttyACM1",
                              "Wrenbox #0042 @ /dev/ttyACM0", "Wrenbox Pro #0100 @ /dev/ttyACM3"}));

        // The serial number travels with the entry, for knowing the instrument again.
        QCOMPARE(VendorDevice::FindDevices(dir.path()).at(1).SerialNumber(), QString("0017"));
        // A device without a serial file yields an empty SerialNumber.
        QVERIFY(VendorDevice::FindDevices(dir.path()).at(0).SerialNumber().isEmpty());

        // An additional entry counts while its path exists, as a device counts while plugged in.
        const QString link = dir.filePath("wrenbox-link");
        // The link path does not exist yet, so this entry is left out and the count stays at the
        // four scanned devices.
        const QList<VendorDevice> additional = {{"Wrenbox (" + link + ")", link}};
        QCOMPARE(VendorDevice::FindDevices(dir.path(), additional).size(), 4);
        // The link points at an existing directory, and from then on the extra entry counts.
        QVERIFY(QFile::link(dir.filePath("class/tty"), link));
        const QList<VendorDevice> withLink = VendorDevice::FindDevices(dir.path(), additional);
        QCOMPARE(withLink.size(), 5);
        // contains compares with VendorDevice's operator==.
        QVERIFY(withLink.contains(VendorDevice("Wrenbox (" + link + ")", link)));
        QVERIFY(QFile::remove(link));
        QCOMPARE(VendorDevice::FindDevices(dir.path(), additional).size(), 4);
    }

    void nodeNameFromUevent() {
        QTemporaryDir dir;
        SysfsFixture sysfs(dir.path());
        sysfs.UsbDevice("usb1/1-1", "Wrenbox", "1");
        sysfs.Tty("ttyACM0", "usb1/1-1/1-1:1.0", "serial/by-wrenbox0");
        // The second argument is the device root. DEVNAME "serial/by-wrenbox0" is joined to
        // "/devroot" with a slash.
        const QList<Facts> ports = VendorDevice::ScanSysfs(dir.path(), "/devroot");
        QCOMPARE(ports.size(), 1);
        QCOMPARE(ports.first().path, QString("/devroot/serial/by-wrenbox0"));
    }

    void emptyOrMissingTree() {
        QTemporaryDir dir;
        QVERIFY(VendorDevice::ScanSysfs(dir.path()).isEmpty());
        QVERIFY(VendorDevice::FindDevices(dir.path()).isEmpty());
        // A root that does not exist gives an empty list rather than an error.
        QVERIFY(VendorDevice::FindDevices(dir.filePath("missing")).isEmpty());
    }

    void walkStaysInsideRoot() {
        // A USB device above the given root must not be found through it.
        QTemporaryDir dir;
        SysfsFixture outer(dir.path());
        outer.UsbDevice("usb1", "Wrenbox", "1");
        // innerRoot lies inside the outer tree's usb1 folder, whose attributes match the vendor
        // prefix. Only a walk that stops at innerRoot can return nothing here.
        const QString innerRoot = dir.path() + "/devices/usb1/inner";
        SysfsFixture inner(innerRoot);
        inner.Tty("ttyACM0", "1-1:1.0");
        QVERIFY(VendorDevice::ScanSysfs(innerRoot).isEmpty());
    }

    void systemDiscoveryListsOnlyInstruments() {
        // This runs against the machine's real devices and passes trivially when none are plugged
        // in.
        const QList<VendorDevice> devices = VendorDevice::FindDevices();
        for (const VendorDevice& device : devices) {
            QVERIFY(device.Name().startsWith("Wrenbox", Qt::CaseInsensitive));
            QVERIFY(!device.Path().isEmpty());
        }
    }

    void constructorKeepsValues() {
        const VendorDevice device("Wrenbox #0042", "/dev/ttyACM0");
        QCOMPARE(device.Name(), QString("Wrenbox #0042"));
        QCOMPARE(device.Path(), QString("/dev/ttyACM0"));
    }
};

QTEST_APPLESS_MAIN(TestVendorDevice)
#include "tst_vendordevice.moc"
