#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   scripts/quorel.sh run    install what is missing, build into build/, start
#                            the simulator and the program against it
#   scripts/quorel.sh test   install what is missing, build the test build
#                            (-Werror, ASan, UBSan) into build-test/, run every
#                            test, then each fuzz target for 10 s (build-fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools qt6-tools-dev
          qt6-tools-dev-tools libqt6serialport6-dev libqt6uitools6 libqt6opengl6-dev libgl-dev
          libsqlite3-dev libqcustomplot-dev libmosquitto-dev libsystemd-dev libcurl4-openssl-dev qtkeychain-qt6-dev qt6-charts-dev libmicrohttpd-dev
          nlohmann-json3-dev
          librsvg2-bin libgtest-dev libgmock-dev xvfb xauth)
# What only the tests need: a broker, a session bus, certificates, the
# validators of the desktop files, the package builder and checker, the fuzzers,
# what takes the README's pictures (tools/screenshots.sh).
TEST_PACKAGES=(mosquitto mosquitto-clients dbus openssl libssl-dev desktop-file-utils appstream dpkg-dev lintian
               groff-base clang libclang-rt-14-dev chromium chromium-driver python3-selenium
               openbox xdotool x11-apps imagemagick)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

case "${1:-run}" in
run)
    install_missing "${PACKAGES[@]}"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOREL_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs"
    if [ -x build/quorel-sim ]; then
        # The simulator prints its port path on its first line when ready.
        # QUOREL_SIM_ARGS passes options to the simulator, e.g. "--course drift"
        # (every channel state and discharges for the panels; the default is a
        # calm fair-weather field).
        # shellcheck disable=SC2086
        coproc SIM { exec build/quorel-sim ${QUOREL_SIM_ARGS:-}; }
        sim_pid=$SIM_PID
        trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
        read -r port <&"${SIM[0]}"
        echo "Simulator ready on $port"
        QUOREL_PORTS="$port=Quorel simulator" build/quorel
    else
        build/quorel
    fi
    ;;
test)
    install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUOREL_STRICT=ON >/dev/null
    cmake --build build-test -j "$jobs"
    ctest --test-dir build-test --output-on-failure -j "$jobs"
    # Each fuzz target for a short, bounded time on its seed corpus.
    scripts/fuzz.sh "${QUOREL_FUZZ_SECONDS:-10}"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
