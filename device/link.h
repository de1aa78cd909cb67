// The link to the instrument: the open driver handle, the reply buffer that
// every transaction fills, and how the driver layer tells the application
// about failures and a closed link. One thread; no locks.
#pragma once

#include "device/ft_driver.h"

struct LocalMessage;

// The open instrument; nullptr when none is open. Written only by
// Open_Device and Close_Device (device/port.h).
extern FT_HANDLE ftHandle;

inline bool Link_Is_Open() { return ftHandle != nullptr; }

// Payload of every transaction. Holds a NUL-terminated text of at most
// REPLY_BUFFER_SIZE - 1 bytes; valid until the next transaction.
inline constexpr int REPLY_BUFFER_SIZE = 16384;
extern char replyBuffer[REPLY_BUFFER_SIZE];

// What the driver layer reports; the application provides it at start.
class LinkObserver {
public:
    virtual ~LinkObserver() = default;
    // A failure the operator must be told of (title and message in three
    // languages). A transport failure reports first and then closes the link.
    virtual void Report(const LocalMessage& message) = 0;
    // The link was closed: by request (cause == nullptr) or after the
    // transport failure `cause` that was just reported. The stream of
    // readings has carried the end already (see SetLinkClosedHandler).
    virtual void Closed(const LocalMessage*) {}
    // A transaction waits for the instrument's reply (called after each
    // sleep between two receive-queue queries, so up to 30 s of retries
    // pass through here). Time-driven work may run; no operator event is
    // processed and no command is sent from here.
    virtual void Waiting() {}
};

// The layer that polls the instrument learns here that the link closed: by
// request (cause == nullptr) or after the transport failure `cause` that
// was just reported. It tells the rest of the program.
using LinkClosedHandler = void (*)(const LocalMessage* cause);
void SetLinkClosedHandler(LinkClosedHandler handler);
// Called by Close_Device: the handler, then the observer.
void Link_Closed(const LocalMessage* cause);

// Sets the observer (nullptr: failures go to standard error only).
void SetLinkObserver(LinkObserver* observer);
LinkObserver* CurrentLinkObserver();

// Tells the observer that a transaction waits (see LinkObserver::Waiting).
void Link_Waiting();

// Reports through the observer, or on standard error when none is set.
void Report_Link_Failure(const LocalMessage& message);

// Puts the link state back to its value at process start (tests).
void Reset_Link_State();
