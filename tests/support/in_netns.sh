#!/bin/sh
# Runs a test in a network namespace of its own with only loopback up, so that nothing it starts
# can reach an address outside the host (the program connects to the analyser address of its
# settings, a LAN address by default). Without privileges for that, an unprivileged user namespace
# is tried; where neither can be made the test is skipped (exit 77) rather than run unconfined.
# Listing the tests of a binary connects nowhere and runs as it is.
for arg in "$@"; do
    case "$arg" in --gtest_list_tests) exec "$@" ;; esac
done
for opts in -n -rn; do
    if /usr/bin/unshare $opts /bin/true 2>/dev/null; then
        exec /usr/bin/unshare $opts /bin/sh -c '/usr/sbin/ip link set lo up && exec "$@"' sh "$@"
    fi
done
echo "in_netns: no network namespace can be made here; test skipped" >&2
exit 77
