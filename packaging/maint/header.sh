#!/bin/sh
set -e

# In a chroot, or in a container without a running udev or systemd, there
# is nothing to reload: skip it, and never fail the installation over it.
in_chroot() {
    command -v ischroot >/dev/null 2>&1 && ischroot
}
