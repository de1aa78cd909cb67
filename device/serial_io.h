// The POSIX side of the serial backend: claiming a port for this program
// alone, and the transaction's traffic as single system calls on the port's
// descriptor (poll, ioctl FIONREAD, read, write).
#pragma once

#include <cstdint>
#include <string>

// Claims the device node `path` for this program: opens it (read-write, no
// controlling terminal, non-blocking) and takes an exclusive flock on the
// descriptor. Returns the claiming descriptor, to be kept open while the
// port is in use and handed to Release_Port afterwards; -1 with *error set
// to the errno of the failure, EBUSY when another program holds the port.
//
// Why both: the port descriptor the backend then talks through sets
// TIOCEXCL (Qt does it on open; so does Claim_Port's caller), which makes
// the kernel refuse every further open with EBUSY, but not to root
// (CAP_SYS_ADMIN). flock is advisory and only binds programs that ask for it,
// but it binds root too: a second Quorel, or picocom and other flock users,
// find the lock whoever runs them. A port that another running program
// switched to TIOCEXCL (screen, minicom, a root process) counts as held as
// well, even where the kernel would let root in; a flag left by a program
// that died is cleared (as root: the kernel turns others away before).
int Claim_Port(const std::string& path, int* error);
void Release_Port(int claim);

// A port in exclusive use (TIOCEXCL) is noted here while it is open. The
// kernel drops the flag at the last close of a real port, but a
// pseudo-terminal (the simulator's) keeps it for as long as its master is
// open, even after this program died: the next start would find the port
// busy. The handlers that Install_Port_Release_On_Signals sets for SIGTERM,
// SIGINT and SIGHUP drop the flag of every noted port, then end the program
// as the signal would have. (SIGKILL cannot be caught; Claim_Port clears
// what it leaves where the user may.)
void Note_Exclusive_Port(int fd, bool open);
void Install_Port_Release_On_Signals();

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
