// The transaction's reply handling (Send_Command) against an instrument whose
// reply bytes are the fuzz input: stray bytes before the echo, missing or
// broken echoes, replies beyond the 16 KiB reply buffer, replies that arrive
// a few bytes per queue query and are read in short pieces, queue counts
// that promise more than the driver delivers, and failing driver operations.
//
// Input: six control bytes, then the instrument's output.
//   [0] command: one of the program's requests, an empty one, or one too long to send
//   [1] expected length: 0 = varying (-1), 1..200 as is, 201..255 around the buffer's size
//   [2] bytes that arrive per queue query (0: all at once)
//   [3] bytes the driver hands out per read (0: as many as asked)
//   [4] low 5 bits: how often the output repeats (1..32), so small inputs make large replies;
//       high 3 bits: bytes the queue count promises beyond what can be read (0, 1, 2, ... 64)
//   [5] low 3 bits: which operation fails (0 none, 1 write, 2 short write, 3 queue status,
//       4 read, 5 close); high 5 bits: at its how-manyth call
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/sleep.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "device/transaction.h"

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_transaction: %s\n", what);
        std::abort();
    }
}

enum Fault { NONE, WRITE, SHORT_WRITE, QUEUE_STATUS, READ, CLOSE };

// The instrument as the fuzz input describes it.
class InputBackend : public DriverBackend {
public:
    std::string output;        // everything the instrument sends
    std::size_t arrived = 0;   // bytes of output that reached the receive queue
    std::size_t consumed = 0;  // bytes of output read by the program
    std::size_t perQuery = 0;  // arrival per queue query; 0: all at once
    std::size_t perRead = 0;   // largest read; 0: no limit
    std::uint32_t phantom = 0; // promised by the queue count, never delivered
    Fault fault = NONE;
    int faultAt = 0;
    int calls[6] = {};
    std::string written;

    FT_STATUS ListDevices(char*[], std::uint32_t* count, std::uint32_t) override
    {
        *count = 1;
        return FT_OK;
    }
    FT_STATUS Open(int, FT_HANDLE* handle) override
    {
        *handle = this;
        return FT_OK;
    }
    FT_STATUS Close(FT_HANDLE handle) override
    {
        Check(handle == this, "close of a handle never opened");
        return Fails(CLOSE) ? FT_IO_ERROR : FT_OK;
    }
    FT_STATUS ResetDevice(FT_HANDLE) override { return FT_OK; }
    FT_STATUS SetBaudRate(FT_HANDLE, std::uint32_t) override { return FT_OK; }
    FT_STATUS SetDataCharacteristics(FT_HANDLE, std::uint8_t, std::uint8_t, std::uint8_t) override { return FT_OK; }
    FT_STATUS SetUSBParameters(FT_HANDLE, std::uint32_t, std::uint32_t) override { return FT_OK; }
    FT_STATUS SetTimeouts(FT_HANDLE, std::uint32_t, std::uint32_t) override { return FT_OK; }
    FT_STATUS SetLatencyTimer(FT_HANDLE, std::uint8_t) override { return FT_OK; }
    FT_STATUS Purge(FT_HANDLE, std::uint32_t) override { return FT_OK; }

    FT_STATUS Write(FT_HANDLE handle, const void* data, std::uint32_t size, std::uint32_t* done) override
    {
        Check(handle == this, "write on a handle never opened");
        if (Fails(WRITE)) return FT_IO_ERROR;
        const std::uint32_t sent = Fails(SHORT_WRITE) && size > 0 ? size - 1 : size;
        written.append(static_cast<const char*>(data), sent);
        *done = sent;
        return FT_OK;
    }
    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* queued) override
    {
        Check(handle == this, "queue status of a handle never opened");
        if (Fails(QUEUE_STATUS)) return FT_IO_ERROR;
        arrived = perQuery == 0 ? output.size() : std::min(output.size(), arrived + perQuery);
        *queued = static_cast<std::uint32_t>(arrived - consumed) + phantom;
        return FT_OK;
    }
    FT_STATUS Read(FT_HANDLE handle, void* data, std::uint32_t size, std::uint32_t* read) override
    {
        Check(handle == this, "read from a handle never opened");
        if (Fails(READ)) return FT_IO_ERROR;
        std::size_t count = std::min<std::size_t>(size, arrived - consumed);
        if (perRead != 0) count = std::min(count, perRead);
        // ASan checks that the program's buffer holds `size` bytes.
        if (size > 0) std::memset(data, 0xA5, size);
        std::memcpy(data, output.data() + consumed, count);
        consumed += count;
        *read = static_cast<std::uint32_t>(count);
        return FT_OK;
    }

private:
    bool Fails(Fault operation)
    {
        const int call = calls[operation]++;
        return fault == operation && call == faultAt;
    }
};

class RecordingObserver : public LinkObserver {
public:
    int reports = 0;
    int closes = 0;
    void Report(const LocalMessage&) override { ++reports; }
    void Closed(const LocalMessage*) override { ++closes; }
};

const char* const COMMANDS[] = {"RV", "ID", "TIME", "USB", "TM", "RH", "RDN", "RTZ", "RDST", "PNT",
                                "REL 7", "RST", "NS", "WEB", "SCAN", "WDN Feldmühle", "TSS 12", ""};
constexpr std::size_t COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];

std::size_t Scaled(std::uint8_t b)
{
    // 1..64, 16..1024, 256..16 Ki, 4 Ki..256 Ki
    return static_cast<std::size_t>((b & 0x3F) + 1) << ((b >> 6) * 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetSleepHook([](int) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6) return 0;
    static InputBackend* backend = nullptr;
    static RecordingObserver* observer = nullptr;
    delete backend;
    delete observer;
    backend = new InputBackend;
    observer = new RecordingObserver;
    UseDriverBackend(backend);
    SetLinkObserver(observer);

    const std::string longCommand(MAX_COMMAND_LENGTH + 1, 'X');
    const std::size_t commandIndex = data[0] % (COMMAND_COUNT + 1);
    const std::string command = commandIndex < COMMAND_COUNT ? COMMANDS[commandIndex] : longCommand;
    int expectedLength = data[1];
    if (data[1] == 0) expectedLength = -1;
    if (data[1] > 200) expectedLength = REPLY_BUFFER_SIZE - 28 + (data[1] - 201);
    backend->perQuery = data[2] == 0 ? 0 : Scaled(data[2]);
    backend->perRead = data[3] == 0 ? 0 : Scaled(data[3]);
    const int repeats = (data[4] & 0x1F) + 1;
    const int phantomShift = data[4] >> 5;
    backend->phantom = phantomShift == 0 ? 0 : 1u << (phantomShift - 1);
    backend->fault = static_cast<Fault>((data[5] & 0x07) % 6);
    backend->faultAt = data[5] >> 3;
    const std::string_view body(reinterpret_cast<const char*>(data + 6), size - 6);
    for (int i = 0; i < repeats; ++i) backend->output.append(body);

    Reset_Link_State();
    Open_Device(0);
    Check(ftHandle == backend, "open failed");
    Send_Command(expectedLength, replyBuffer, command.c_str());

    // The payload is text that fits the buffer.
    const std::size_t payloadLength = strnlen(replyBuffer, REPLY_BUFFER_SIZE);
    Check(payloadLength < REPLY_BUFFER_SIZE, "reply buffer without NUL");
    const std::string_view payload(replyBuffer, payloadLength);
    // It was read contiguously from the output, right after an echo of the
    // command and its two-byte line end.
    if (!payload.empty()) {
        const std::string echo = "CMD:" + command + ":OK";
        const std::string_view output(backend->output.data(), backend->consumed);
        bool follows = false;
        for (std::size_t at = output.find(echo); at != std::string_view::npos && !follows;
             at = output.find(echo, at + 1)) {
            follows = output.substr(at + echo.size() + 2).starts_with(payload);
        }
        Check(follows, "payload that does not follow an echo");
    }
    // The program reads only what the queue announced.
    Check(backend->consumed <= backend->arrived, "read beyond the queue");
    // A closed link was reported, and a report of a transport failure closes
    // the link unless the driver refuses to close.
    Check(observer->closes <= 1, "link closed twice");
    if (observer->closes == 1) Check(ftHandle == nullptr && observer->reports >= 1, "close without report");
    if (backend->fault == NONE || backend->fault == CLOSE) {
        // Every attempt writes the command and a CR, at most five times;
        // a command too long is never sent.
        if (command.size() > MAX_COMMAND_LENGTH) {
            Check(backend->written.empty(), "a command too long was sent");
        } else {
            const std::string request = command + "\r";
            const std::size_t attempts = backend->written.size() / request.size();
            Check(attempts >= 1 && attempts <= TRANSACTION_ATTEMPTS &&
                      backend->written.size() == attempts * request.size(),
                  "attempts");
            for (std::size_t i = 0; i < attempts; ++i)
                Check(backend->written.compare(i * request.size(), request.size(), request) == 0, "request");
            // A link still open after an ordinary failure-free run holds a payload
            // found after the last write; a closed one gave up after all attempts.
            if (backend->fault == NONE && ftHandle == nullptr)
                Check(attempts == TRANSACTION_ATTEMPTS && payload.empty(), "gave up early");
        }
    }
    return 0;
}
