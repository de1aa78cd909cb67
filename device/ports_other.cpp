// The serial backend's system side where no Linux interfaces exist: the FTDI
// bridges as Qt lists them, no latency timer, no names of holders.
#include <QSerialPortInfo>
#include <QString>

#include <algorithm>

#include "device/serial_platform.h"

std::vector<ListedPort> List_Bridge_Ports()
{
    std::vector<ListedPort> ports;
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    std::sort(infos.begin(), infos.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation() < b.systemLocation();
    });
    for (const QSerialPortInfo& info : infos) {
        if (!info.hasVendorIdentifier() || info.vendorIdentifier() != FTDI_VENDOR_ID) {
            continue;
        }
        QString description = info.description().trimmed();
        if (description.isEmpty()) {
            description = info.portName();
        }
        ports.push_back(ListedPort{info.systemLocation().toStdString(), description.toStdString()});
    }
    return ports;
}

void Set_Latency_Timer(int, const std::string&, std::uint8_t) {}

std::string Port_Holders(const std::string&)
{
    return {};
}

bool Port_Open_Elsewhere(const std::string&)
{
    return true;
}
