// The driver backend over the system's serial ports.
//
// The device list holds the attached FTDI USB-serial bridges by their USB
// product description, then the ports named in QUOREL_PORTS (the simulator's
// pseudo-terminal, or any other port). A handle points at one of a fixed set
// of port slots owned by the backend.
//
// Qt SerialPort opens and configures a port; the transaction's traffic goes
// straight to its descriptor. The transaction asks for the queue every 5 ms
// and writes twice per command, so each of these calls is one system call
// (FIONREAD, read, write) rather than a round through Qt's wait functions
// with their own polls and buffer copies. Bytes that Qt took in on its own
// (its read notifier runs in the event passes between transactions) sit in
// its buffer; they count as queued and are read first.
#include "device/serial_backend.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/ft_driver.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

// ---- shared helpers ------------------------------------------------------------

std::uint32_t Fill_Device_Descriptions(char* descriptions[], const std::vector<std::string>& names)
{
    std::uint32_t filled = 0;
    while (filled < static_cast<std::uint32_t>(FT_MAX_DEVICES) && filled < names.size() &&
           descriptions[filled] != nullptr) {
        const std::string& name = names[filled];
        std::size_t length = std::min<std::size_t>(name.size(), FT_DESCRIPTION_SIZE - 1);
        // Do not leave half a UTF-8 character at the cut.
        if (length < name.size()) {
            while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
                --length;
            }
        }
        std::memcpy(descriptions[filled], name.data(), length);
        descriptions[filled][length] = '\0';
        ++filled;
    }
    return filled;
}

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ListedPort> Parse_Port_List(const char* text)
{
    std::vector<ListedPort> ports;
    if (text == nullptr) {
        return ports;
    }
    const std::string all(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string entry = all.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        ListedPort port;
        port.path = Trim(entry.substr(0, equals));
        if (equals != std::string::npos) {
            port.description = entry.substr(equals + 1);
        }
        if (port.description.empty()) {
            port.description = port.path;
        }
        if (!port.path.empty()) {
            ports.push_back(std::move(port));
        }
        start = end + 1;
    }
    return ports;
}

// ---- the serial backend -----------------------------------------------------------

namespace {

constexpr std::uint16_t FTDI_VENDOR_ID = 0x0403;
constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 200;

struct PortSlot {
    std::unique_ptr<QSerialPort> port;
    std::string path;
    std::uint32_t readTimeoutMs = DEFAULT_TIMEOUT_MS;
    std::uint32_t writeTimeoutMs = DEFAULT_TIMEOUT_MS;
    bool failed = false;  // the line has gone (unplugged, pty closed): every later call fails
};

// The USB product string of the device behind a tty, from sysfs, for ports
// whose udev data carries no description.
QString SysfsProduct(const QString& portName)
{
    QString dir = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath();
    for (int up = 0; up < 4 && !dir.isEmpty() && dir != QStringLiteral("/"); ++up) {
        QFile product(dir + QStringLiteral("/product"));
        if (product.open(QIODevice::ReadOnly)) {
            return QString::fromUtf8(product.read(256)).trimmed();
        }
        dir = QFileInfo(dir).path();
    }
    return {};
}

class SerialBackend final : public DriverBackend {
public:
    ~SerialBackend() override
    {
        for (PortSlot& slot : slots_) {
            if (slot.port) {
                slot.port->close();
                slot.port.reset();
            }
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
        auto port = std::make_unique<QSerialPort>();
        port->setPortName(QString::fromStdString(path));
        // Lack of permission, a missing node or another owner all end here.
        if (!port->open(QIODevice::ReadWrite)) {
            return FT_DEVICE_NOT_OPENED;
        }
        if (!port->setBaudRate(115200) || !port->setDataBits(QSerialPort::Data8) ||
            !port->setParity(QSerialPort::NoParity) || !port->setStopBits(QSerialPort::OneStop) ||
            !port->setFlowControl(QSerialPort::NoFlowControl)) {
            port->close();
            return FT_DEVICE_NOT_OPENED;
        }
        // The direct reads and writes must never block beyond their timeouts;
        // Qt opens non-blocking already, this makes it certain.
        const int fd = static_cast<int>(port->handle());
        const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
            port->close();
            return FT_DEVICE_NOT_OPENED;
        }
        slot->port = std::move(port);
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
        slot->port->close();
        slot->port.reset();
        slot->path.clear();
        slot->failed = false;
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
#ifdef __linux__
        // The FTDI bridge holds back short packets for its latency timer
        // (16 ms by default); the low-latency flag makes ftdi_sio set it to
        // 1 ms. Ports without serial ioctls (pseudo-terminals) have no timer.
        const int fd = static_cast<int>(slot->port->handle());
        serial_struct serial{};
        if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            (void)ioctl(fd, TIOCSSERIAL, &serial);
        }
        const QString name = QFileInfo(QFileInfo(QString::fromStdString(slot->path)).canonicalFilePath()).fileName();
        if (!name.isEmpty()) {
            QFile timer(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(name));
            if (timer.exists() && timer.open(QIODevice::WriteOnly)) {
                const int ms = std::max<int>(latencyMs, 1);
                timer.write(QByteArray::number(ms));
            }
        }
#else
        (void)latencyMs;
#endif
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
            // reach the port meanwhile are drained too (a bounded amount, so
            // that a line that never stops sending cannot hold the call).
            port.clear(QSerialPort::Input);
            char sink[256];
            ssize_t n = 0;
            for (int chunks = 0; chunks < 64; ++chunks) {
                n = ::read(Fd(*slot), sink, sizeof sink);
                if (n == 0 || (n < 0 && errno != EINTR)) {
                    break;
                }
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Fail(*slot);
            }
            // An empty queue and a hung-up line both read nothing; only
            // the latter refuses FIONREAD (EIO).
            int kernel = 0;
            if (ioctl(Fd(*slot), FIONREAD, &kernel) != 0) {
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
        const char* bytes = static_cast<const char*>(data);
        const int fd = Fd(*slot);
        QDeadlineTimer deadline(slot->writeTimeoutMs);
        std::uint32_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::write(fd, bytes + sent, size - sent);
            if (n > 0) {
                sent += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                *written = sent;
                return Fail(*slot);  // EIO once the line has hung up
            }
            // The kernel's output queue is full: wait for room.
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                break;
            }
            pollfd out{fd, POLLOUT, 0};
            const int ready = poll(&out, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) {
                *written = sent;
                return Fail(*slot);
            }
            if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                *written = sent;
                return Fail(*slot);
            }
        }
        *written = sent;
        if (sent < size) {
            // What did go out must not trail into the next command.
            tcflush(fd, TCOFLUSH);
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
        int kernel = 0;
        if (ioctl(Fd(*slot), FIONREAD, &kernel) != 0) {
            return Fail(*slot);  // EIO once the line has hung up
        }
        const qint64 available = slot->port->bytesAvailable() + std::max(kernel, 0);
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
        // Take what the kernel holds now; wait for the rest up to the timeout.
        const int fd = Fd(*slot);
        QDeadlineTimer deadline(slot->readTimeoutMs);
        while (got < size) {
            const ssize_t n = ::read(fd, bytes + got, size - got);
            if (n > 0) {
                got += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                return Fail(*slot);  // EIO
            }
            // Nothing queued (a raw tty reads 0 then, as does a hung-up
            // one): wait for more, which also tells a hang-up apart.
            const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
            pollfd in{fd, POLLIN, 0};
            const int ready = poll(&in, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) {
                return Fail(*slot);
            }
            if (ready > 0 && (in.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return Fail(*slot);
            }
            if (ready == 0 || left == 0) {
                break;  // the read timeout has passed
            }
        }
        *read = got;
        return FT_OK;
    }

private:
    // Lists the attached FTDI bridges, then the ports of QUOREL_PORTS.
    void Refresh()
    {
        listed_.clear();
        listedOnce_ = true;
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
                description = SysfsProduct(info.portName());
            }
            if (description.isEmpty()) {
                description = info.portName();
            }
            listed_.push_back(ListedPort{info.systemLocation().toStdString(), description.toStdString()});
        }
        for (ListedPort& port : Parse_Port_List(std::getenv("QUOREL_PORTS"))) {
            listed_.push_back(std::move(port));
        }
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
};

}  // namespace

DriverBackend& SerialDriverBackend()
{
    static SerialBackend backend;
    return backend;
}
