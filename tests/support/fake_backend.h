// An in-process instrument behind the driver boundary, on a virtual clock.
//
// Tests script it: which devices are listed, how each command is answered
// (a responder returning the complete reply bytes), after what delay and at
// what pace the reply bytes arrive, bytes left over in the receive queue,
// a failing status at any of the thirteen operations, a short write.
// Install() makes it the driver backend and puts Sleep() on its clock, so a
// 30-second silent-instrument timeout runs in milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/ft_driver.h"

class FakeInstrument final : public DriverBackend {
public:
    enum class Op {
        ListDevices, Open, Close, ResetDevice, SetBaudRate, SetDataCharacteristics, SetUSBParameters,
        SetTimeouts, SetLatencyTimer, Purge, Write, GetQueueStatus, Read, Count
    };

    FakeInstrument();
    ~FakeInstrument() override;

    // Makes this the driver backend and routes Sleep() to AdvanceMs().
    // Uninstall() (also run by the destructor) restores the serial backend and
    // the real sleep.
    void Install();
    void Uninstall();

    // ---- script ----
    std::vector<std::string> devices{"Quorel simulator"};
    // Device i's node (missing: "") and whether this user may open it
    // (missing: yes). Opening a device marked inaccessible fails with EACCES,
    // the node owned by the group "dialout".
    std::vector<std::string> paths;
    std::vector<bool> accessible;
    // What LastOpenFailure() tells after an Open failed by FailAt.
    OpenFailure openFailure;
    // Called with each command line (the text written before a CR); returns
    // the complete reply ("CMD:<cmd>:OK\r\n" + payload ...), or "" for none.
    std::function<std::string(const std::string& command)> responder;
    // Virtual milliseconds between the CR and the first reply byte.
    int replyDelayMs = 1;
    // Reply bytes arriving per virtual millisecond; 0 = the whole reply at once.
    double bytesPerMs = 0.0;
    // The n-th call (counted from 1 for this operation) of `op` and every
    // later one return `status`. Reset by ClearFailures().
    void FailAt(Op op, FT_STATUS status, int nthCall = 1);
    void ClearFailures();
    // The next FT_Write reports `written` bytes instead of the full count.
    void ShortWriteNext(std::uint32_t written);
    // Bytes that appear in the receive queue now (leftovers of an earlier reply).
    void Inject(const std::string& bytes);
    // Called after every virtual sleep with the new time: lets a test act
    // while the program waits (press a dialog button, unplug the device, ...).
    std::function<void(long long nowMs)> onSleep;

    // ---- observation ----
    std::vector<std::string> commands;        // every command line received
    std::string written;                      // every byte written, in order
    int Calls(Op op) const;
    long long NowMs() const { return nowMs_; }
    void AdvanceMs(long long ms);
    bool IsOpen() const { return open_; }
    int OpenHandles() const { return open_ ? 1 : 0; }
    std::uint32_t LastBaudRate() const { return baudRate_; }
    std::size_t QueuedBytes() const;

    // ---- DriverBackend ----
    FT_STATUS ListDevices(char* descriptions[], std::uint32_t* count, std::uint32_t flags) override;
    FT_STATUS Open(int index, FT_HANDLE* handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS ResetDevice(FT_HANDLE handle) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override;
    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) override;
    FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t latencyMs) override;
    FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override;
    FT_STATUS Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* written) override;
    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) override;
    FT_STATUS Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read) override;
    OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }
    ListedDeviceInfo ListedDevice(int index) const override;

private:
    // implementation state: see fake_backend.cpp
    struct Pending {
        long long startMs;      // when the first byte starts arriving
        std::string bytes;
        std::size_t delivered;  // bytes already moved into queue_
    };
    bool Check(Op op, FT_STATUS* status);
    void Deliver();
    bool ValidHandle(FT_HANDLE handle) const;
    long long WireEndMs(const Pending& reply) const;

    std::array<int, static_cast<int>(Op::Count)> calls_{};
    std::array<FT_STATUS, static_cast<int>(Op::Count)> failStatus_{};
    std::array<int, static_cast<int>(Op::Count)> failFrom_{};
    long long nowMs_ = 0;
    bool open_ = false;
    bool installed_ = false;
    std::uint32_t baudRate_ = 0;
    std::uint32_t readTimeoutMs_ = 0;
    long long shortWrite_ = -1;
    OpenFailure lastOpenFailure_;
    std::string line_;                 // command text since the last CR
    std::string queue_;                // arrived, unread bytes
    std::vector<Pending> pending_;     // replies still on the wire
};
