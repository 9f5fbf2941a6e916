# The versions this release installs, read from where the program sets
# them (the LLM server's release tag in src/lemonade/setup.h, the agent's
# npm version in src/openclaw/installer.h), so that the release data the
# build writes and the program's own defaults never disagree:
#   TND_SERVER_VERSION  "v10.6.0"
#   TND_AGENT_VERSION   "2026.3.11"
function(tnd_read_pin out header name)
  file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" line REGEX "${name} = \"[^\"]+\"")
  string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "${name} not found in ${header}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

tnd_read_pin(TND_SERVER_VERSION src/lemonade/setup.h kServerVersion)
tnd_read_pin(TND_AGENT_VERSION src/openclaw/installer.h kOpenclawVersion)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/lemonade/setup.h ${PROJECT_SOURCE_DIR}/src/openclaw/installer.h)
# The versions as release.json names them.
set(TND_RELEASE_VERSIONS_JSON
    "\"versions\": {\n    \"lemonade\": \"${TND_SERVER_VERSION}\",\n    \"openclaw\": \"${TND_AGENT_VERSION}\"\n  }")
