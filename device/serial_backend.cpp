// The driver backend over the system's serial ports.
//
// The device list holds the attached FTDI USB-serial bridges by their USB
// product description, then the ports named in QUOREL_PORTS (the simulator's
// pseudo-terminal, or any other port). A handle points at one of a fixed set
// of port slots owned by the backend.
//
// A port is claimed for this program alone (device/serial_io.h: an open
// descriptor with an exclusive flock, kept until the port is closed); that
// open also tells why a port cannot be used (no permission, held by another
// program, gone). The same descriptor is then set up through termios and
// carries the transaction's traffic. The transaction asks for the queue
// every 5 ms and writes twice per command, so each of these calls is one
// system call (FIONREAD, read, write). Nothing is written to the system's
// lock folder: a lock file outlives a program that is killed, a flock does
// not.
#include "device/serial_backend.h"

#include <QSerialPortInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "device/ft_driver.h"
#include "device/serial_io.h"
#include "device/serial_platform.h"

namespace {

constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 200;
constexpr std::uint16_t FTDI_VENDOR_ID = 0x0403;

// The attached FTDI USB-serial bridges (USB vendor 0x0403) by their USB
// product description (the port name when there is none), sorted by path.
std::vector<ListedPort> ListBridgePorts()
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
        std::string description = info.description().trimmed().toStdString();
        if (description.empty()) {
            description = Bridge_Product(info.portName().toStdString());
        }
        if (description.empty()) {
            description = info.portName().toStdString();
        }
        ports.push_back(ListedPort{info.systemLocation().toStdString(), description});
    }
    return ports;
}

struct PortSlot {
    int fd = -1;  // claimed (flock) and set up; -1 while the slot is free
    std::string path;
    std::uint32_t readTimeoutMs = DEFAULT_TIMEOUT_MS;
    std::uint32_t writeTimeoutMs = DEFAULT_TIMEOUT_MS;
    bool failed = false;  // the line has gone (unplugged, pty closed): every later call fails
};

class SerialBackend final : public DriverBackend {
public:
    ~SerialBackend() override
    {
        for (PortSlot& slot : slots_) {
            Release(slot);
        }
    }

    FT_STATUS ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags) override
    {
        if (descriptions == nullptr || count == nullptr || flags != (FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION)) {
            return FT_INVALID_PARAMETER;
        }
        Refresh();
        std::vector<std::string> names;
        names.reserve(listed_.size());
        for (const ListedPort& port : listed_) {
            names.push_back(port.description);
        }
        *count = Fill_Device_Descriptions(descriptions, names);
        listedCount_ = *count;
        return FT_OK;
    }

    FT_STATUS Open(int index, FT_HANDLE* handle) override
    {
        lastFailure_ = {};
        if (handle == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        if (!listedOnce_) {
            Refresh();  // opened without a listing: use the current one
            listedCount_ = static_cast<std::uint32_t>(std::min<std::size_t>(listed_.size(), FT_MAX_DEVICES));
        }
        if (index < 0 || static_cast<std::uint32_t>(index) >= listedCount_) {
            return FT_DEVICE_NOT_FOUND;
        }
        const std::string& path = listed_[static_cast<std::size_t>(index)].path;
        PortSlot* slot = nullptr;
        for (PortSlot& candidate : slots_) {
            if (candidate.fd >= 0 && candidate.path == path) {
                return FT_DEVICE_NOT_OPENED;  // already open: access is exclusive
            }
            if (candidate.fd < 0 && slot == nullptr) {
                slot = &candidate;
            }
        }
        if (slot == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        // Lack of permission, a missing node or another owner all end here.
        int error = 0;
        const int fd = Claim_Port(path, &error);
        if (fd < 0) {
            return OpenFailed(path, error);
        }
        // 115200 baud, 8N1, raw, no flow control; the reads and writes must
        // never block beyond their timeouts.
        if (!Set_Raw_Line(fd) || !Set_Line_Speed(fd, 115200) || !Set_Line_Format(fd, 8, 1, 0) ||
            !Set_Nonblocking(fd)) {
            Release_Port(fd);
            return FT_DEVICE_NOT_OPENED;
        }
        Hold_Port_Exclusively(fd, path);
        slot->fd = fd;
        slot->path = path;
        slot->readTimeoutMs = DEFAULT_TIMEOUT_MS;
        slot->writeTimeoutMs = DEFAULT_TIMEOUT_MS;
        slot->failed = false;
        *handle = slot;
        return FT_OK;
    }

    FT_STATUS Close(FT_HANDLE handle) override
    {
        PortSlot* slot = Find(handle);
        if (slot == nullptr) {
            return FT_INVALID_HANDLE;
        }
        Release(*slot);
        return FT_OK;
    }

    FT_STATUS ResetDevice(FT_HANDLE handle) override
    {
        // A serial port has no device reset; what matters is that the line is alive.
        PortSlot* slot = nullptr;
        return Usable(handle, &slot);
    }

    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        if (!Set_Line_Speed(slot->fd, baudRate)) {
            return FT_IO_ERROR;
        }
        return FT_OK;
    }

    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        // The driver's codes: 7 or 8 bits; stop bits 0 (one) or 2 (two);
        // parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
        if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4) {
            return FT_INVALID_PARAMETER;
        }
        if (!Set_Line_Format(slot->fd, wordLength, stopBits == 2 ? 2 : 1, parity)) {
            return FT_IO_ERROR;
        }
        return FT_OK;
    }

    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t, std::uint32_t) override
    {
        // The kernel driver chooses its own transfer sizes.
        PortSlot* slot = nullptr;
        return Usable(handle, &slot);
    }

    FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readMs, std::uint32_t writeMs) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        slot->readTimeoutMs = std::min<std::uint32_t>(readMs, 60000);
        slot->writeTimeoutMs = std::min<std::uint32_t>(writeMs, 60000);
        return FT_OK;
    }

    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t latencyMs) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        Set_Latency_Timer(slot->fd, slot->path, latencyMs);
        return FT_OK;
    }

    FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        Flush_Port(slot->fd, (mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0);
        // Bytes that reach the port meanwhile are drained too.
        if ((mask & FT_PURGE_RX) != 0 && !Drain_Port(slot->fd)) {
            return Fail(*slot);
        }
        return FT_OK;
    }

    FT_STATUS Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        return Transfer(handle, static_cast<const char*>(data), size, written,
                        [](PortSlot& slot, const char* bytes, std::uint32_t count, std::uint32_t* done) {
                            return Write_Port(slot.fd, bytes, count, slot.writeTimeoutMs, done);
                        });
    }

    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        if (queued == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        if (!Queued_Bytes(slot->fd, queued)) {
            return Fail(*slot);
        }
        return FT_OK;
    }

    FT_STATUS Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read) override
    {
        return Transfer(handle, static_cast<char*>(data), size, read,
                        [](PortSlot& slot, char* bytes, std::uint32_t count, std::uint32_t* done) {
                            return Read_Port(slot.fd, bytes, count, slot.readTimeoutMs, done);
                        });
    }

    OpenFailure LastOpenFailure() const override { return lastFailure_; }

    ListedDeviceInfo ListedDevice(int index) const override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= listed_.size() ||
            static_cast<std::uint32_t>(index) >= listedCount_) {
            return {};
        }
        const ListedPort& port = listed_[static_cast<std::size_t>(index)];
        return ListedDeviceInfo{port.path, Port_Accessible(port.path)};
    }

private:
    // Lists the attached FTDI bridges, then the ports of QUOREL_PORTS.
    void Refresh()
    {
        listed_ = ListBridgePorts();
        listedOnce_ = true;
        for (ListedPort& port : Parse_Port_List(std::getenv("QUOREL_PORTS"))) {
            listed_.push_back(std::move(port));
        }
    }

    // Records why `path` could not be opened, with what the system can say
    // about the cause: the node's group for a lack of permission, the
    // programs holding it when it is in use.
    FT_STATUS OpenFailed(const std::string& path, int error)
    {
        lastFailure_.error = error;
        lastFailure_.path = path;
        if (error == EACCES || error == EPERM) {
            lastFailure_.group = Device_Group(path);
        } else if (error == EBUSY) {
            lastFailure_.holders = Port_Holders(path);
        }
        return FT_DEVICE_NOT_OPENED;
    }

    static void Release(PortSlot& slot)
    {
        if (slot.fd >= 0) {
            Release_Port_Exclusively(slot.fd);
            Release_Port(slot.fd);
        }
        slot.fd = -1;
        slot.path.clear();
        slot.failed = false;
    }

    PortSlot* Find(FT_HANDLE handle)
    {
        for (PortSlot& slot : slots_) {
            if (handle == static_cast<void*>(&slot) && slot.fd >= 0) {
                return &slot;
            }
        }
        return nullptr;
    }

    // The slot of a handle whose line still works.
    FT_STATUS Usable(FT_HANDLE handle, PortSlot** slot)
    {
        *slot = Find(handle);
        if (*slot == nullptr) {
            return FT_INVALID_HANDLE;
        }
        if ((*slot)->failed) {
            return FT_IO_ERROR;
        }
        return FT_OK;
    }

    // What Write and Read share: the handle and the arguments checked, then
    // `move` on the slot's line; a failed line fails every later call.
    template <typename Bytes, typename Move>
    FT_STATUS Transfer(FT_HANDLE handle, Bytes* bytes, std::uint32_t size, std::uint32_t* done, Move move)
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        if (done == nullptr || (bytes == nullptr && size > 0)) {
            return FT_INVALID_PARAMETER;
        }
        *done = 0;
        if (size > 0 && !move(*slot, bytes, size, done)) {
            return Fail(*slot);
        }
        return FT_OK;
    }

    FT_STATUS Fail(PortSlot& slot)
    {
        slot.failed = true;
        return FT_IO_ERROR;
    }

    std::array<PortSlot, FT_MAX_DEVICES> slots_{};
    std::vector<ListedPort> listed_;
    std::uint32_t listedCount_ = 0;
    bool listedOnce_ = false;
    OpenFailure lastFailure_;
};

}  // namespace

DriverBackend& SerialDriverBackend()
{
    static SerialBackend backend;
    return backend;
}
