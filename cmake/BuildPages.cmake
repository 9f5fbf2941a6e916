# Builds the pages the program embeds from frontend/: the script modules
# under src/ bundled into one module by esbuild (Debian's package, no
# download), the style sheet copied, both named by their content hash, and
# index.html rewritten to name them. Run as:
#   cmake -DESBUILD=... -DROOT=<frontend> -DOUT=<folder> -P this-file
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/assets")
execute_process(
  COMMAND "${ESBUILD}" "${ROOT}/src/main.js" --bundle --format=esm --target=es2020
          --log-level=warning --outfile=${OUT}/bundle.js
  RESULT_VARIABLE bundled)
if(NOT bundled EQUAL 0)
  message(FATAL_ERROR "esbuild failed to bundle ${ROOT}/src/main.js")
endif()

# assets/<name>-<first 12 hex digits of the SHA-256>.<ext>
function(hashed_copy source name ext out_var)
  file(SHA256 "${source}" digest)
  string(SUBSTRING "${digest}" 0 12 short)
  set(rel "assets/${name}-${short}.${ext}")
  file(COPY_FILE "${source}" "${OUT}/${rel}")
  set(${out_var} "${rel}" PARENT_SCOPE)
endfunction()

hashed_copy("${OUT}/bundle.js" app js script)
file(REMOVE "${OUT}/bundle.js")
hashed_copy("${ROOT}/src/style.css" style css sheet)
file(READ "${ROOT}/index.html" page)
foreach(pair "assets/app.js|${script}" "assets/style.css|${sheet}")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  string(FIND "${page}" "\"${from}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html does not name ${from}")
  endif()
  string(REPLACE "\"${from}\"" "\"${to}\"" page "${page}")
endforeach()
file(WRITE "${OUT}/index.html" "${page}")
