// The in-process instrument of the tests: a scripted reply per command line,
// delivered into the receive queue on a virtual clock.
#include "tests/support/fake_backend.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/sleep.h"
#include "device/serial_backend.h"

namespace {

int Index(FakeInstrument::Op op)
{
    return static_cast<int>(op);
}

}  // namespace

FakeInstrument::FakeInstrument() = default;

FakeInstrument::~FakeInstrument()
{
    Uninstall();
}

void FakeInstrument::Install()
{
    UseDriverBackend(this);
    SetSleepHook([this](int ms) {
        AdvanceMs(ms);
        if (onSleep) {
            onSleep(nowMs_);
        }
    });
    installed_ = true;
}

void FakeInstrument::Uninstall()
{
    if (!installed_) {
        return;  // never touch a backend that another instance installed
    }
    installed_ = false;
    UseDriverBackend(&SerialDriverBackend());
    SetSleepHook(nullptr);
}

// ---- script ----------------------------------------------------------------------

void FakeInstrument::FailAt(Op op, FT_STATUS status, int nthCall)
{
    failStatus_[Index(op)] = status;
    failFrom_[Index(op)] = std::max(nthCall, 1);
}

void FakeInstrument::ClearFailures()
{
    failStatus_.fill(FT_OK);
    failFrom_.fill(0);
}

void FakeInstrument::ShortWriteNext(std::uint32_t count)
{
    shortWrite_ = count;
}

void FakeInstrument::Inject(const std::string& bytes)
{
    queue_ += bytes;
}

// ---- observation -----------------------------------------------------------------

int FakeInstrument::Calls(Op op) const
{
    return calls_[Index(op)];
}

void FakeInstrument::AdvanceMs(long long ms)
{
    if (ms > 0) {
        nowMs_ += ms;
    }
    Deliver();
}

std::size_t FakeInstrument::QueuedBytes() const
{
    return queue_.size();
}

// ---- internals -------------------------------------------------------------------

// Counts the call and applies a scripted failure.
bool FakeInstrument::Check(Op op, FT_STATUS* status)
{
    const int i = Index(op);
    ++calls_[i];
    if (failFrom_[i] > 0 && calls_[i] >= failFrom_[i]) {
        *status = failStatus_[i];
        return false;
    }
    return true;
}

bool FakeInstrument::ValidHandle(FT_HANDLE handle) const
{
    return open_ && handle == static_cast<const void*>(this);
}

// The virtual time at which the last byte of `reply` has arrived.
long long FakeInstrument::WireEndMs(const Pending& reply) const
{
    if (bytesPerMs <= 0.0) {
        return reply.startMs;
    }
    return reply.startMs + static_cast<long long>(std::ceil(static_cast<double>(reply.bytes.size()) / bytesPerMs));
}

// Moves the reply bytes that have arrived by now into the receive queue.
// Replies share one wire, so a later one starts only after the earlier ends.
void FakeInstrument::Deliver()
{
    while (!pending_.empty()) {
        Pending& reply = pending_.front();
        if (nowMs_ < reply.startMs) {
            return;
        }
        std::size_t arrived = reply.bytes.size();
        if (bytesPerMs > 0.0) {
            const double count = static_cast<double>(nowMs_ - reply.startMs) * bytesPerMs;
            arrived = std::min(reply.bytes.size(), static_cast<std::size_t>(count));
        }
        if (arrived > reply.delivered) {
            queue_.append(reply.bytes, reply.delivered, arrived - reply.delivered);
            reply.delivered = arrived;
        }
        if (reply.delivered < reply.bytes.size()) {
            return;
        }
        pending_.erase(pending_.begin());
    }
}

// ---- DriverBackend ---------------------------------------------------------------

FT_STATUS FakeInstrument::ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::ListDevices, &status)) {
        return status;
    }
    if (descriptions == nullptr || count == nullptr || flags != (FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION)) {
        return FT_INVALID_PARAMETER;
    }
    *count = Fill_Device_Descriptions(descriptions, devices);
    return FT_OK;
}

FT_STATUS FakeInstrument::Open(int index, FT_HANDLE* handle)
{
    lastOpenFailure_ = {};
    FT_STATUS status = FT_OK;
    if (!Check(Op::Open, &status)) {
        lastOpenFailure_ = openFailure;
        return status;
    }
    if (handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size() || index >= FT_MAX_DEVICES) {
        return FT_DEVICE_NOT_FOUND;
    }
    if (open_) {
        return FT_DEVICE_NOT_OPENED;  // opened exclusively
    }
    if (!ListedDevice(index).accessible) {
        lastOpenFailure_ = OpenFailure{EACCES, ListedDevice(index).path, "dialout", ""};
        return FT_DEVICE_NOT_OPENED;
    }
    open_ = true;
    line_.clear();
    *handle = static_cast<void*>(this);
    return FT_OK;
}

ListedDeviceInfo FakeInstrument::ListedDevice(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        return {};
    }
    const auto i = static_cast<std::size_t>(index);
    return ListedDeviceInfo{i < paths.size() ? paths[i] : std::string(), i >= accessible.size() || accessible[i]};
}

FT_STATUS FakeInstrument::Close(FT_HANDLE handle)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::Close, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    open_ = false;
    return FT_OK;
}

FT_STATUS FakeInstrument::ResetDevice(FT_HANDLE handle)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::ResetDevice, &status)) {
        return status;
    }
    return ValidHandle(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS FakeInstrument::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::SetBaudRate, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    baudRate_ = baudRate;
    return FT_OK;
}

FT_STATUS FakeInstrument::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                                 std::uint8_t parity)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::SetDataCharacteristics, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    if ((wordLength != 7 && wordLength != 8) || stopBits > 2 || parity > 4) {
        return FT_INVALID_PARAMETER;
    }
    return FT_OK;
}

FT_STATUS FakeInstrument::SetUSBParameters(FT_HANDLE handle, std::uint32_t, std::uint32_t)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::SetUSBParameters, &status)) {
        return status;
    }
    return ValidHandle(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS FakeInstrument::SetTimeouts(FT_HANDLE handle, std::uint32_t readMs, std::uint32_t)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::SetTimeouts, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    readTimeoutMs_ = readMs;
    return FT_OK;
}

FT_STATUS FakeInstrument::SetLatencyTimer(FT_HANDLE handle, std::uint8_t)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::SetLatencyTimer, &status)) {
        return status;
    }
    return ValidHandle(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS FakeInstrument::Purge(FT_HANDLE handle, std::uint32_t mask)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::Purge, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    if ((mask & FT_PURGE_RX) != 0) {
        queue_.clear();  // what is still on the wire arrives later all the same
    }
    return FT_OK;
}

FT_STATUS FakeInstrument::Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* count)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::Write, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    if (count == nullptr || (data == nullptr && size > 0)) {
        return FT_INVALID_PARAMETER;
    }
    std::uint32_t sent = size;
    if (shortWrite_ >= 0) {
        sent = std::min(size, static_cast<std::uint32_t>(shortWrite_));
        shortWrite_ = -1;
    }
    const char* bytes = static_cast<const char*>(data);
    for (std::uint32_t i = 0; i < sent; ++i) {
        const char c = bytes[i];
        written.push_back(c);
        if (c == '\n') {
            continue;  // the instrument ignores line feeds
        }
        if (c != '\r') {
            line_.push_back(c);
            continue;
        }
        commands.push_back(line_);
        std::string reply = responder ? responder(line_) : std::string();
        line_.clear();
        if (reply.empty()) {
            continue;
        }
        long long start = nowMs_ + std::max(replyDelayMs, 0);
        if (!pending_.empty()) {
            start = std::max(start, WireEndMs(pending_.back()));
        }
        pending_.push_back(Pending{start, std::move(reply), 0});
    }
    *count = sent;
    Deliver();
    return FT_OK;
}

FT_STATUS FakeInstrument::GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::GetQueueStatus, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    if (queued == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *queued = static_cast<std::uint32_t>(queue_.size());
    return FT_OK;
}

FT_STATUS FakeInstrument::Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* count)
{
    FT_STATUS status = FT_OK;
    if (!Check(Op::Read, &status)) {
        return status;
    }
    if (!ValidHandle(handle)) {
        return FT_INVALID_HANDLE;
    }
    if (count == nullptr || (data == nullptr && size > 0)) {
        return FT_INVALID_PARAMETER;
    }
    // Like the driver: what is queued comes at once; for the rest wait up to
    // the read timeout (on the virtual clock, without an onSleep callback).
    for (std::uint32_t waited = 0; queue_.size() < size && !pending_.empty() && waited < readTimeoutMs_; ++waited) {
        ++nowMs_;
        Deliver();
    }
    const std::size_t n = std::min<std::size_t>(size, queue_.size());
    if (n > 0) {
        std::memcpy(data, queue_.data(), n);
        queue_.erase(0, n);
    }
    *count = static_cast<std::uint32_t>(n);
    return FT_OK;
}
