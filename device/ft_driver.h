// The driver boundary to the instrument's USB-to-serial bridge.
//
// Thirteen operations, each blocking on the calling (GUI) thread until it
// returns. Every operation returns an FT_STATUS: FT_OK (0) is success, any
// other value a failure whose code the program does not interpret. Results are
// written only on success unless stated otherwise.
//
// The operations dispatch to the backend chosen at start-up (UseDriverBackend):
// the serial backend over the system's serial ports, or the fake instrument of
// the tests. Nothing above this header knows which one runs.
#pragma once

#include <cstdint>
#include <string>

using FT_HANDLE = void*;   // nullptr: no device
using FT_STATUS = std::uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// Flags of FT_ListDevices: list every device, identify each by its USB
// product description (together 536870914).
inline constexpr std::uint32_t FT_LIST_ALL = 0x20000000;
inline constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2;

inline constexpr int FT_MAX_DEVICES = 16;       // descriptions the program has room for
inline constexpr int FT_DESCRIPTION_SIZE = 64;  // bytes per description, NUL included

inline constexpr std::uint8_t FT_BITS_8 = 8;
inline constexpr std::uint8_t FT_STOP_BITS_1 = 0;
inline constexpr std::uint8_t FT_PARITY_NONE = 0;

inline constexpr std::uint32_t FT_PURGE_RX = 1;
inline constexpr std::uint32_t FT_PURGE_TX = 2;

// Lists the attached devices. `descriptions` is an array of pointers to
// buffers of FT_DESCRIPTION_SIZE bytes, ended by a null pointer (at most
// FT_MAX_DEVICES buffers). Device i's description is stored into buffer i as a
// NUL-terminated text, cut to FT_DESCRIPTION_SIZE - 1 characters. Devices
// beyond the last buffer are not listed. *count receives the number stored.
// flags must be FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION.
FT_STATUS FT_ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags);

// Opens device `index` (0-based position in the last listing) exclusively and
// stores its handle into *handle. On failure *handle is left unchanged.
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);

FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                    std::uint8_t parity);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize, std::uint32_t outTransferSize);
// Read and write timeouts in milliseconds.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t latencyMs);
// Empties the receive (FT_PURGE_RX) and/or transmit (FT_PURGE_TX) queues.
FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask);

// Sends `size` bytes at once; *written receives the count actually sent (it
// may be short of size on a failing line; the caller treats that as failure).
FT_STATUS FT_Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written);
// *queued receives the bytes waiting in the receive queue. Never blocks.
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued);
// Reads at most `size` bytes into `data`; *read receives the count stored.
// Bytes already queued are returned at once; when fewer than size are queued
// it waits at most the read timeout for the rest.
FT_STATUS FT_Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read);

// ---- backends ----------------------------------------------------------------

// Why the last Open failed, as far as the backend can tell.
struct OpenFailure {
    int error = 0;        // the system's error number (errno); 0 when none is known
    std::string path;     // the device node
    std::string group;    // the group owning the node; "" when unknown
    std::string holders;  // programs holding the port, ", "-separated; "" when unknown
};

// What the backend knows of one device of its last listing.
struct ListedDeviceInfo {
    std::string path;        // the device node; "" when the backend names none
    bool accessible = true;  // false: this user lacks the permission to open it
};

// One implementation of the thirteen operations.
class DriverBackend {
public:
    virtual ~DriverBackend() = default;
    virtual FT_STATUS ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags) = 0;
    virtual FT_STATUS Open(int index, FT_HANDLE* handle) = 0;
    virtual FT_STATUS Close(FT_HANDLE handle) = 0;
    virtual FT_STATUS ResetDevice(FT_HANDLE handle) = 0;
    virtual FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) = 0;
    virtual FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                             std::uint8_t parity) = 0;
    virtual FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    virtual FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t latencyMs) = 0;
    virtual FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) = 0;
    virtual FT_STATUS Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written) = 0;
    virtual FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) = 0;
    virtual FT_STATUS Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read) = 0;

    // Beyond the thirteen operations; a backend without the knowledge keeps
    // the defaults.
    // Why the last Open failed; error 0 after a successful Open.
    virtual OpenFailure LastOpenFailure() const { return {}; }
    // Device `index` (0-based) of the last listing; the defaults outside it.
    virtual ListedDeviceInfo ListedDevice(int index) const
    {
        (void)index;
        return {};
    }
};

// The backend that the FT_* operations use; the serial backend until changed.
void UseDriverBackend(DriverBackend* backend);
DriverBackend& CurrentDriverBackend();
// The backend over real serial ports (device/serial_backend.cpp).
DriverBackend& SerialDriverBackend();
