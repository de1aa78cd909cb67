// One exchange with the instrument: write the command and a CR, wait for the
// reply, check the echo "CMD:<command>:OK", retry up to five times, and leave
// the payload in `buffer` (a REPLY_BUFFER_SIZE-byte buffer, normally
// replyBuffer). A transport failure shows its message and closes the
// instrument; callers test ftHandle afterwards.
#pragma once

inline constexpr int TRANSACTION_ATTEMPTS = 5;
inline constexpr int QUEUE_POLL_MS = 5;
inline constexpr int QUEUE_POLL_LIMIT = 1200;
inline constexpr int MAX_COMMAND_LENGTH = 248;

// expectedLength: the whole reply in bytes, or -1 for a reply of varying
// length. A command longer than MAX_COMMAND_LENGTH is not sent.
void Send_Command(int expectedLength, char* buffer, const char* command);

// Ends a text at its first CR or LF.
void Cut_Line_End(char* text);
