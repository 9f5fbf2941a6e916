#!/bin/sh
# own-namespaces.sh COMMAND [ARG…]: runs a test in a network and a mount
# namespace of its own, so that tests which use the program's fixed ports
# (13305, 13901, 18789) and its machine-wide instance lock (in /run/lock)
# run side by side: each has its own loopback and its own /run/lock. The
# program is unchanged; it sees an ordinary machine. /tmp stays the
# machine's: the tests' homes there share the build's file system (hard
# links) and its disk (an installed agent is over a gigabyte).
#
# Needs root (CMake uses it only then). TND_HOST_NETWORK=1 runs the
# command as it is: a test that must reach the package registry.
set -eu
if [ "${TND_HOST_NETWORK:-0}" = 1 ]; then exec "$@"; fi
exec unshare --net --mount --propagation private -- sh -c '
  set -e
  ip link set lo up
  mount -t tmpfs -o mode=1777,size=16m tnd-run-lock /run/lock
  exec "$@"' own-namespaces "$@"
