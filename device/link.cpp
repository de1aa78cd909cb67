/*
 * Holds the link state shared by the device code and passes its events upwards through two
 * optional hooks, a closed handler and an observer. Without an observer, failures are printed to
 * standard error and waits go unnoticed.
 */
#include "device/link.h"

#include <cstdio>
#include <cstring>

#include "base/shared.h"
#include "base/text.h"

FT_HANDLE ftHandle = nullptr;
char replyBuffer[REPLY_BUFFER_SIZE] = {};

namespace {
LinkObserver* observer = nullptr;
LinkClosedHandler closedHandler = nullptr;
}

void SetLinkClosedHandler(LinkClosedHandler handler) { closedHandler = handler; }

void Link_Closed(const LocalMessage* cause)
{
    if (closedHandler != nullptr) closedHandler(cause);
    if (observer != nullptr) observer->Closed(cause);
}

void SetLinkObserver(LinkObserver* newObserver) { observer = newObserver; }

LinkObserver* CurrentLinkObserver() { return observer; }

void Link_Waiting()
{
    if (observer != nullptr) observer->Waiting();
}

void Report_Link_Failure(const LocalMessage& message)
{
    if (observer != nullptr) {
        observer->Report(message);
        return;
    }
    const char* title = message.title.In(language);
    // A missing text prints as empty, since passing null to %s is undefined.
    const char* text = message.message.In(language);
    std::fprintf(stderr, "quorel: %s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
}

void Reset_Link_State()
{
    // Forgets the handle without closing it in the driver; both hooks stay registered.
    ftHandle = nullptr;
    std::memset(replyBuffer, 0, sizeof replyBuffer);
}
