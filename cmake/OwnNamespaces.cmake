# Tests that use the program's fixed ports (13305, 13901, 18789) or its
# machine-wide instance lock. Where root can make namespaces, each such
# test runs in a network and mount namespace of its own
# (tests/own-namespaces.sh) and they run side by side; elsewhere they take
# turns on the ctest resource lock "tnd_desktop".
#
#   tnd_fixed_ports_target(TARGET)   every test the target's discovery adds
#                                    runs through the launcher
#   TND_FIXED_PORTS_PROPERTIES       the properties such a test takes
#   TND_HOST_PORTS_PROPERTIES        those of one that must stay in the
#                                    host's network (TND_HOST_NETWORK=1):
#                                    such tests take turns there
#   TND_NAMESPACES_LAUNCHER          the command to put before a test's own
#                                    (empty where tests take turns)
execute_process(COMMAND id -u OUTPUT_VARIABLE tnd_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(TND_UNSHARE unshare)
find_program(TND_IP ip PATHS /usr/sbin /sbin)
if(NOT WIN32 AND tnd_uid STREQUAL "0" AND TND_UNSHARE AND TND_IP)
  set(TND_NAMESPACES_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/own-namespaces.sh)
  set(TND_FIXED_PORTS_PROPERTIES "")
  set(TND_HOST_PORTS_PROPERTIES RESOURCE_LOCK tnd_host_ports)
else()
  set(TND_NAMESPACES_LAUNCHER "")
  set(TND_FIXED_PORTS_PROPERTIES RESOURCE_LOCK tnd_desktop)
  set(TND_HOST_PORTS_PROPERTIES RESOURCE_LOCK tnd_desktop)
endif()

function(tnd_fixed_ports_target target)
  if(TND_NAMESPACES_LAUNCHER)
    # gtest_discover_tests runs the listing and every test through it.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${TND_NAMESPACES_LAUNCHER})
  endif()
endfunction()
