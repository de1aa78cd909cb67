// The thirteen driver operations, each handed to the backend in use.
#include "device/ft_driver.h"

namespace {

// Not owned: nothing here deletes it. Null means that no backend has been chosen yet.
DriverBackend* currentBackend = nullptr;

}  // namespace

// Switch only while no device is open, since a handle means something only to the backend that
// issued it. Passing nullptr brings the serial backend back at the next operation.
void UseDriverBackend(DriverBackend* backend)
{
    currentBackend = backend;
}

DriverBackend& CurrentDriverBackend()
{
    // The serial backend until something else is chosen; looked up lazily so
    // that no static-initialisation order matters.
    if (currentBackend == nullptr) {
        // The choice is stored, so later calls skip this branch. There is no lock; the first call
        // writes shared state.
        currentBackend = &SerialDriverBackend();
    }
    return *currentBackend;
}

// Like the other wrappers, it looks the backend up on each call and passes the status through
// unchanged.
FT_STATUS FT_ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags)
{
    return CurrentDriverBackend().ListDevices(descriptions, count, flags);
}

// The index counts within the backend's own last listing, so list and open through the same
// backend.
FT_STATUS FT_Open(int index, FT_HANDLE* handle)
{
    return CurrentDriverBackend().Open(index, handle);
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    return CurrentDriverBackend().Close(handle);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    return CurrentDriverBackend().ResetDevice(handle);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    return CurrentDriverBackend().SetBaudRate(handle, baudRate);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                    std::uint8_t parity)
{
    return CurrentDriverBackend().SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

// Both sizes have the same type, so swapping them compiles unnoticed; the receive size comes
// first.
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize, std::uint32_t outTransferSize)
{
    return CurrentDriverBackend().SetUSBParameters(handle, inTransferSize, outTransferSize);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs)
{
    return CurrentDriverBackend().SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t latencyMs)
{
    return CurrentDriverBackend().SetLatencyTimer(handle, latencyMs);
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask)
{
    return CurrentDriverBackend().Purge(handle, mask);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written)
{
    return CurrentDriverBackend().Write(handle, data, size, written);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued)
{
    return CurrentDriverBackend().GetQueueStatus(handle, queued);
}

// Asking for no more than FT_GetQueueStatus reported avoids waiting for the read timeout.
FT_STATUS FT_Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read)
{
    return CurrentDriverBackend().Read(handle, data, size, read);
}
