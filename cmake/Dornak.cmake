# Shared build settings and helpers for Dornak's modules.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(dornak_warnings INTERFACE)
target_compile_options(dornak_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers
  # A dropped Result (core/result.h) is an error in every build, not only with DORNAK_WERROR.
  -Werror=unused-result)
if(DORNAK_WERROR)
  target_compile_options(dornak_warnings INTERFACE -Werror)
endif()

if(DORNAK_SANITIZE)
  # No vptr check: the web engine's uninstrumented libraries release their own shared_ptr through
  # the program's instrumented copy of the inline code, whose type check then fails on the engine's
  # objects (seen when a web view's script context goes away).
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# dornak_module(NAME SOURCES ... [LIBS ...]): a static library dornak_<NAME> for src/<NAME>.
function(dornak_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(dornak_${name} STATIC ${M_SOURCES})
  target_include_directories(dornak_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(dornak_${name} PUBLIC ${M_LIBS} PRIVATE dornak_warnings)
endfunction()

# dornak_test(NAME SOURCES ... [LIBS ...] [DESKTOP] [TIMEOUT s]): a GoogleTest program run by CTest.
# DESKTOP tests need an X display, a session bus and a window manager; .ci/run provides them.
function(dornak_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} dornak_test_support GTest::gtest GTest::gmock GTest::gtest_main dornak_warnings)
  target_compile_definitions(${name} PRIVATE DORNAK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DORNAK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    # One display, one clipboard, one set of key grabs: desktop tests take turns.
    set_tests_properties(${name} PROPERTIES LABELS desktop TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK display)
  else()
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# The front end's build output (frontend/dist), rebuilt when a front-end source changes.
set(DORNAK_FRONTEND_DIR "${CMAKE_SOURCE_DIR}/frontend")
set(DORNAK_FRONTEND_DIST "${DORNAK_FRONTEND_DIR}/dist")
set(DORNAK_FRONTEND_STAMP "${CMAKE_BINARY_DIR}/frontend.stamp")
if(DORNAK_FRONTEND)
  file(GLOB_RECURSE dornak_frontend_sources CONFIGURE_DEPENDS
    "${DORNAK_FRONTEND_DIR}/src/*" "${DORNAK_FRONTEND_DIR}/public/*")
  add_custom_command(
    OUTPUT "${DORNAK_FRONTEND_STAMP}"
    COMMAND npm run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch "${DORNAK_FRONTEND_STAMP}"
    WORKING_DIRECTORY "${DORNAK_FRONTEND_DIR}"
    DEPENDS ${dornak_frontend_sources} "${DORNAK_FRONTEND_DIR}/index.html"
      "${DORNAK_FRONTEND_DIR}/vite.config.ts" "${DORNAK_FRONTEND_DIR}/package.json"
      "${DORNAK_FRONTEND_DIR}/package-lock.json"
    COMMENT "Building the front end"
    VERBATIM)
  add_custom_target(dornak_frontend ALL DEPENDS "${DORNAK_FRONTEND_STAMP}")
else()
  add_custom_target(dornak_frontend)
endif()
