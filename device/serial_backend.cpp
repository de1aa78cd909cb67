// The driver backend over the system's serial ports.
//
// The device list holds the attached FTDI USB-serial bridges by their USB
// product description, then the ports named in QUOREL_PORTS (the simulator's
// pseudo-terminal, or any other port). A handle points at one of a fixed set
// of port slots owned by the backend.
//
// A port is first claimed for this program alone (device/serial_io.h: an
// open descriptor with an exclusive flock, kept until the port is closed);
// that open also tells why a port cannot be used (no permission, held by
// another program, gone). Qt SerialPort then opens and configures it and
// sets TIOCEXCL; the transaction's traffic goes straight to Qt's descriptor.
// The transaction asks for the queue every 5 ms and writes twice per
// command, so each of these calls is one system call (FIONREAD, read, write)
// rather than a round through Qt's wait functions with their own polls and
// buffer copies. Bytes that Qt took in on its own (its read notifier runs in
// the event passes between transactions) sit in its buffer; they count as
// queued and are read first.
#include "device/serial_backend.h"

#include <QSerialPort>
#include <QString>

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "device/ft_driver.h"
#include "device/serial_io.h"
#include "device/serial_platform.h"

namespace {

constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 200;

struct PortSlot {
    std::unique_ptr<QSerialPort> port;
    int claim = -1;  // the descriptor holding the flock (device/serial_io.h)
    std::string path;
    std::uint32_t readTimeoutMs = DEFAULT_TIMEOUT_MS;
    std::uint32_t writeTimeoutMs = DEFAULT_TIMEOUT_MS;
    bool failed = false;  // the line has gone (unplugged, pty closed): every later call fails
};

// The errno that stands for Qt refusing a port that this program could open
// and lock itself.
int QtOpenError(QSerialPort::SerialPortError error)
{
    switch (error) {
        case QSerialPort::PermissionError: return EBUSY;  // another program's lock file
        case QSerialPort::DeviceNotFoundError: return ENODEV;
        default: return EIO;
    }
}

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
            if (candidate.port && candidate.path == path) {
                return FT_DEVICE_NOT_OPENED;  // already open: access is exclusive
            }
            if (!candidate.port && slot == nullptr) {
                slot = &candidate;
            }
        }
        if (slot == nullptr) {
            return FT_INSUFFICIENT_RESOURCES;
        }
        // Lack of permission, a missing node or another owner all end here.
        int error = 0;
        const int claim = Claim_Port(path, &error);
        if (claim < 0) {
            return OpenFailed(path, error);
        }
        auto port = std::make_unique<QSerialPort>();
        port->setPortName(QString::fromStdString(path));
        if (!port->open(QIODevice::ReadWrite)) {
            error = QtOpenError(port->error());
            Release_Port(claim);
            return OpenFailed(path, error);
        }
        const int fd = static_cast<int>(port->handle());
        // The direct reads and writes must never block beyond their timeouts;
        // Qt opens non-blocking and exclusive already, this makes it certain.
        if (!port->setBaudRate(115200) || !port->setDataBits(QSerialPort::Data8) ||
            !port->setParity(QSerialPort::NoParity) || !port->setStopBits(QSerialPort::OneStop) ||
            !port->setFlowControl(QSerialPort::NoFlowControl) || !Set_Nonblocking(fd)) {
            port->close();
            Release_Port(claim);
            return FT_DEVICE_NOT_OPENED;
        }
#ifdef TIOCEXCL
        (void)ioctl(fd, TIOCEXCL);
        Note_Exclusive_Port(fd, true);
#endif
        slot->port = std::move(port);
        slot->claim = claim;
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
        if (baudRate == 0 || baudRate > 0x7FFFFFFF || !slot->port->setBaudRate(static_cast<qint32>(baudRate))) {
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
        QSerialPort::DataBits bits = QSerialPort::Data8;
        if (wordLength == 7) {
            bits = QSerialPort::Data7;
        } else if (wordLength != 8) {
            return FT_INVALID_PARAMETER;
        }
        QSerialPort::StopBits stop = QSerialPort::OneStop;
        if (stopBits == 2) {
            stop = QSerialPort::TwoStop;
        } else if (stopBits != 0) {
            return FT_INVALID_PARAMETER;
        }
        static constexpr std::array<QSerialPort::Parity, 5> parities{
            QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity, QSerialPort::MarkParity,
            QSerialPort::SpaceParity};
        if (parity >= parities.size()) {
            return FT_INVALID_PARAMETER;
        }
        if (!slot->port->setDataBits(bits) || !slot->port->setStopBits(stop) ||
            !slot->port->setParity(parities[parity])) {
            return FT_IO_ERROR;
        }
        return FT_OK;
    }

    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t, std::uint32_t) override
    {
        // The kernel driver chooses its own transfer sizes; keep Qt's read
        // buffer unbounded so that nothing the instrument sends is dropped.
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        slot->port->setReadBufferSize(0);
        return FT_OK;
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
        Set_Latency_Timer(Fd(*slot), slot->path, latencyMs);
        return FT_OK;
    }

    FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        QSerialPort& port = *slot->port;
        if ((mask & FT_PURGE_TX) != 0) {
            port.clear(QSerialPort::Output);
        }
        if ((mask & FT_PURGE_RX) != 0) {
            // clear() drops the kernel's queue and Qt's buffer; bytes that
            // reach the port meanwhile are drained too.
            port.clear(QSerialPort::Input);
            if (!Drain_Port(Fd(*slot))) {
                return Fail(*slot);
            }
        }
        return FT_OK;
    }

    FT_STATUS Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        if (written == nullptr || (data == nullptr && size > 0)) {
            return FT_INVALID_PARAMETER;
        }
        *written = 0;
        if (size == 0) {
            return FT_OK;
        }
        // Nothing is ever left in Qt's write buffer (all output goes this
        // way), so the bytes go to the descriptor in order.
        if (!Write_Port(Fd(*slot), static_cast<const char*>(data), size, slot->writeTimeoutMs, written)) {
            return Fail(*slot);
        }
        return FT_OK;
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
        std::uint32_t kernel = 0;
        if (!Queued_Bytes(Fd(*slot), &kernel)) {
            return Fail(*slot);
        }
        const qint64 available = slot->port->bytesAvailable() + static_cast<qint64>(kernel);
        *queued = static_cast<std::uint32_t>(std::clamp<qint64>(available, 0, 0x7FFFFFFF));
        return FT_OK;
    }

    FT_STATUS Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read) override
    {
        PortSlot* slot = nullptr;
        if (FT_STATUS status = Usable(handle, &slot); status != FT_OK) {
            return status;
        }
        if (read == nullptr || (data == nullptr && size > 0)) {
            return FT_INVALID_PARAMETER;
        }
        *read = 0;
        if (size == 0) {
            return FT_OK;
        }
        char* bytes = static_cast<char*>(data);
        QSerialPort& port = *slot->port;
        std::uint32_t got = 0;
        // Qt's buffer holds the older bytes.
        if (port.bytesAvailable() > 0) {
            const qint64 n = port.read(bytes, size);
            if (n < 0) {
                return Fail(*slot);
            }
            got = static_cast<std::uint32_t>(n);
        }
        std::uint32_t more = 0;
        if (got < size && !Read_Port(Fd(*slot), bytes + got, size - got, slot->readTimeoutMs, &more)) {
            return Fail(*slot);
        }
        *read = got + more;
        return FT_OK;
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
        listed_ = List_Bridge_Ports();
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
        if (slot.port) {
#ifdef TIOCNXCL
            // A pseudo-terminal keeps the flag while its master is open.
            if (slot.port->isOpen()) {
                Note_Exclusive_Port(static_cast<int>(slot.port->handle()), false);
                (void)ioctl(static_cast<int>(slot.port->handle()), TIOCNXCL);
            }
#endif
            slot.port->close();
            slot.port.reset();
        }
        Release_Port(slot.claim);
        slot.claim = -1;
        slot.path.clear();
        slot.failed = false;
    }

    PortSlot* Find(FT_HANDLE handle)
    {
        for (PortSlot& slot : slots_) {
            if (handle == static_cast<void*>(&slot) && slot.port) {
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
        if ((*slot)->failed || !(*slot)->port->isOpen()) {
            return FT_IO_ERROR;
        }
        return FT_OK;
    }

    FT_STATUS Fail(PortSlot& slot)
    {
        slot.failed = true;
        return FT_IO_ERROR;
    }

    static int Fd(const PortSlot& slot) { return static_cast<int>(slot.port->handle()); }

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
