// Why a port could not be opened, told to the operator: the cause and its
// remedy as one line in the program's three languages.
#pragma once

#include <string>

#include "base/text.h"
#include "device/ft_driver.h"

enum class OpenCause {
    Unknown,       // nothing more to say than that it failed
    NoPermission,  // EACCES, EPERM
    InUse,         // EBUSY: another program holds the port
    Gone,          // ENOENT, ENODEV, ENXIO: unplugged
};

OpenCause Open_Cause(int error);

// The line naming the cause of `failure` and what to do, in `lang`; "" for
// an unknown cause or a language outside 0..2.
std::string Open_Failure_Advice(const OpenFailure& failure, int lang);

// Appended to a listed device this user may not open.
extern const LocalText noAccessSuffix;
