// The POSIX side of the serial backend: claiming a port for this program
// alone, and the transaction's traffic as single system calls on the port's
// descriptor (poll, ioctl FIONREAD, read, write).
#pragma once

#include <cstdint>
#include <string>

// Claims the device node `path` for this program: opens it (read-write, no
// controlling terminal, non-blocking) and takes an exclusive flock on the
// descriptor. Returns the descriptor, which the backend then talks through
// and hands to Release_Port at the end; -1 with *error set to the errno of
// the failure, EBUSY when another program holds the port.
//
// flock belongs to the open descriptor, so it ends with the process however
// that ends (SIGKILL included): nothing a dead Quorel leaves can refuse the
// next start, whoever runs it. That is why no lock file is written. flock is
// advisory and binds only programs that ask for it, but it binds root too: a
// second Quorel, or picocom and other flock users, find the lock whoever runs
// them. The port also counts as held when
// - a running program names it in a lock file ("LCK.." in the system's lock
//   folder, the way minicom and Qt programs mark a port); a lock file whose
//   process is gone is removed where this user may, and ignored anyway;
// - another running program switched it to exclusive use (TIOCEXCL: screen,
//   minicom, a root process), even where the kernel would let root in. A
//   flag left by a program that died is cleared (as root: the kernel turns
//   others away before). The program holding a pseudo-terminal's other side
//   (the simulator, an emulator) is no competitor.
int Claim_Port(const std::string& path, int* error);
void Release_Port(int claim);

// Sets the exclusive-use flag (TIOCEXCL) on a real port, so that the kernel
// turns away every further open but root's; the kernel drops it at the last
// close, also when the program is killed. A pseudo-terminal is left without
// it: it keeps the flag for as long as its other side is open, even after
// this program died, and would refuse the next start. Open ports that carry
// the flag are noted; the handlers that Install_Port_Release_On_Signals sets
// for SIGTERM, SIGINT and SIGHUP drop it, then end the program as the signal
// would have.
void Hold_Port_Exclusively(int fd, const std::string& path);
// Drops the flag of a port before it is closed.
void Release_Port_Exclusively(int fd);
void Install_Port_Release_On_Signals();

// The live process, other than this one, that names `path` in a lock file;
// 0 when none does. Lock files of processes that are gone are removed where
// this user may.
long Lock_File_Owner(const std::string& path);

// The line settings, as termios sees them: raw bytes, no flow control, the
// receiver on. False when the port refuses them or the baud rate is not one
// the system names.
bool Set_Raw_Line(int fd);
bool Set_Line_Speed(int fd, std::uint32_t baudRate);
// dataBits 7 or 8; stopBits 1 or 2; parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
bool Set_Line_Format(int fd, int dataBits, int stopBits, int parity);
// Drops what waits in the kernel's input and/or output queue.
void Flush_Port(int fd, bool input, bool output);

// The group owning the device node `path` (printable name, at most 32
// characters); "" when unknown.
std::string Device_Group(const std::string& path);

// False only when the node exists and this process lacks read or write
// permission for it.
bool Port_Accessible(const std::string& path);

// Makes `fd` non-blocking; false on failure.
bool Set_Nonblocking(int fd);

// *queued receives the bytes in the kernel's receive queue (FIONREAD).
// False when the line has hung up (EIO).
bool Queued_Bytes(int fd, std::uint32_t* queued);

// Writes `size` bytes, waiting for room at most `timeoutMs`; *sent receives
// the count that went out. A write cut short by the timeout drops what did
// go out from the output queue and still returns true; false when the line
// has failed.
bool Write_Port(int fd, const char* bytes, std::uint32_t size, std::uint32_t timeoutMs, std::uint32_t* sent);

// Reads into `bytes` up to `size`, taking what is queued at once and waiting
// at most `timeoutMs` for the rest; *got receives the count read. False when
// the line has failed.
bool Read_Port(int fd, char* bytes, std::uint32_t size, std::uint32_t timeoutMs, std::uint32_t* got);

// Reads and drops what reaches the port (a bounded amount, so that a line
// that never stops sending cannot hold the call). False when the line has
// failed.
bool Drain_Port(int fd);
