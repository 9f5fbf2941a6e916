# One static library per package folder. tnd_package(NAME DEPS ...) builds
# every .cpp in the current folder except *_test.cpp; on each platform it
# adds the files of the posix/ or win32/ subfolder when present. The
# *_test.cpp files join the unit-test executable.

# Designated initializers leave defaulted members out on purpose. GCC 12
# reports false -Wrestrict overlaps inside std::string at -O3 (GCC bug
# 105329), so that one check stays off.
set(TND_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wno-missing-field-initializers -Wno-restrict -Werror)
set_property(GLOBAL PROPERTY TND_UNIT_TEST_SOURCES "")
set_property(GLOBAL PROPERTY TND_UNIT_TEST_LIBS "")

function(tnd_target_defaults target)
  target_compile_options(${target} PRIVATE ${TND_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(TND_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(TND_TSAN)
    # GCC cannot instrument std::atomic_thread_fence and says so; Asio's
    # fenced blocks are the only user, and they have a plain form.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    target_compile_definitions(${target} PUBLIC BOOST_ASIO_DISABLE_FENCED_BLOCK)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
  if(WIN32)
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

function(tnd_package name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
  else()
    file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  endif()
  list(APPEND sources ${platform_sources})
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  add_library(tnd_${name} STATIC ${sources})
  tnd_target_defaults(tnd_${name})
  target_link_libraries(tnd_${name} PUBLIC ${ARG_DEPS})
  if(tests)
    set_property(GLOBAL APPEND PROPERTY TND_UNIT_TEST_SOURCES ${tests})
    set_property(GLOBAL APPEND PROPERTY TND_UNIT_TEST_LIBS tnd_${name})
  endif()
endfunction()
