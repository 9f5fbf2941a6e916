# Packs the stand-in LLM server as the upstream's portable Linux release
# (what the release host serves under the server's pinned version): one
# top-level folder RELEASE_NAME with lemond, lemonade, LICENSE and
# resources/. Writes the program's release data with the archive's
# SHA-256, marked as the stand-in's, and the versions the release
# installs. Run as:
#   cmake -DSTANDIN_DIR=... -DSTAGE=... -DARCHIVE=... -DRELEASE_DATA=... -DRELEASE_NAME=...
#         -DSERVER_VERSION=v... -DAGENT_VERSION=... -P this-file
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/${RELEASE_NAME}")
file(COPY "${STANDIN_DIR}/" DESTINATION "${STAGE}/${RELEASE_NAME}")
# The version the stand-in reports (its health route), as the real
# server reports the one it was built as.
string(REGEX REPLACE "^v" "" played_version "${SERVER_VERSION}")
file(WRITE "${STAGE}/${RELEASE_NAME}/resources/stand-in-version" "${played_version}\n")
get_filename_component(archive_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${archive_dir}")
# Fixed times, so the same stand-in gives the same archive and digest.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf "${ARCHIVE}" --format=gnutar "--mtime=2026-01-01 00:00:00 UTC"
                        "${RELEASE_NAME}"
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "packing the stand-in release failed")
endif()
file(SHA256 "${ARCHIVE}" digest)
get_filename_component(name "${ARCHIVE}" NAME)
file(WRITE "${RELEASE_DATA}.tmp" "{\n  \"schema_version\": 1,\n  \"versions\": {\n    \"lemonade\": \"${SERVER_VERSION}\",\n    \"openclaw\": \"${AGENT_VERSION}\"\n  },\n  \"artifacts\": {\n    \"${name}\": {\n      \"version\": \"${SERVER_VERSION}\",\n      \"sha256\": \"${digest}\",\n      \"stand_in\": true\n    }\n  }\n}\n")
file(COPY_FILE "${RELEASE_DATA}.tmp" "${RELEASE_DATA}" ONLY_IF_DIFFERENT)
file(REMOVE "${RELEASE_DATA}.tmp")
