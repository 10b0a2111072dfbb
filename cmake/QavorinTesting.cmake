# Test plumbing shared by every folder.
#
#   qavorin_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
#
# builds one GoogleTest executable and registers it as one CTest test. On the
# Windows presets CTest runs it through Wine (CMAKE_CROSSCOMPILING_EMULATOR,
# also QAVORIN_WINE for tests that start Windows programs themselves), inside
# a prefix that lives in the build tree: the system's 64-bit Wine for x86_64,
# scripts/wine32.sh (32-bit Wine under an emulator) for i686.
#
#   qavorin_add_tests(FILES <x_test.cc...> [PREFIX <prefix>] [LIBS <targets...>] [LABELS <labels...>])
#
# registers one test per file, named <prefix><file name without .cc>, with the
# labels given. A file named *_concurrency_test.cc gets the label concurrency
# too (the ThreadSanitizer preset runs those); one named *_stress_test.cc
# gets only the label stress and is built on Linux only (it starts and kills
# processes with the POSIX calls for some seconds).
#
#   qavorin_add_pytest(<name> FILE <x_test.py> [ARGS <options...>] [LABELS <labels...>]
#                      [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value...>])
#
# registers a Python test file as one CTest test: python3 -m pytest <file>
# <options>, the options (the programs and paths the tests need) being those
# the conftest.py beside the file declares. It runs on QAVORIN_PYTHON, the
# interpreter with pytest and the packaged readers the tests use (pefile,
# pyelftools, PIL): Debian's python3, where scripts/setup.sh installs them.
# The timeout defaults to 300 s.
#
#   qavorin_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
#
# builds a Google Benchmark executable (Linux only; never part of CTest).

if(QAVORIN_BUILD_TESTS)
  enable_testing()
  if(WIN32)
    # Debian ships the GoogleTest sources; build them with the cross compiler.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    # The sources of the googletest package; another copy can be named with
    # -DQAVORIN_GTEST_SOURCE_DIR=<dir> or the environment's GTEST_SOURCE_DIR.
    find_path(QAVORIN_GTEST_SOURCE_DIR NAMES googletest/src/gtest-all.cc
      HINTS ENV GTEST_SOURCE_DIR
      PATHS /usr/src/googletest /usr/local/src/googletest
      NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH
      DOC "GoogleTest sources, built with the cross compiler")
    if(NOT QAVORIN_GTEST_SOURCE_DIR)
      message(FATAL_ERROR "GoogleTest sources not found: install the package googletest "
        "or set QAVORIN_GTEST_SOURCE_DIR")
    endif()
    add_subdirectory(${QAVORIN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
      set(QAVORIN_WINE ${PROJECT_SOURCE_DIR}/scripts/wine32.sh)
    else()
      find_program(QAVORIN_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 REQUIRED)
      set(QAVORIN_WINE ${QAVORIN_WINE64})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QAVORIN_WINE})
    set(QAVORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  else()
    find_package(GTest REQUIRED)
  endif()

  # Not the first python3 on the path, which may be another installation
  # without Debian's modules.
  find_program(QAVORIN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    DOC "Python with pytest, pefile, pyelftools and PIL, for the Python tests")
  execute_process(COMMAND ${QAVORIN_PYTHON} -c "import pytest, pefile, elftools, PIL"
    RESULT_VARIABLE python_modules_missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT QAVORIN_PYTHON OR python_modules_missing)
    message(FATAL_ERROR "the Python tests need python3 with pytest, pefile, pyelftools and PIL "
      "(scripts/setup.sh installs them); QAVORIN_PYTHON=${QAVORIN_PYTHON} lacks them")
  endif()
endif()
# Benchmarks build without the test suites too.
if(QAVORIN_BUILD_BENCHMARKS AND NOT WIN32)
  find_package(benchmark REQUIRED)
endif()

# The time limit, labels and environment of a test; on the Windows presets
# the environment also names the Wine prefix and silences Wine's debug output.
function(qavorin_test_properties name timeout labels environment)
  set(env ${environment})
  if(WIN32)
    list(APPEND env "WINEPREFIX=${QAVORIN_WINEPREFIX}" "WINEDEBUG=-all")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

function(qavorin_add_test name)
  if(NOT QAVORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  qavorin_test_properties(${name} 300 "${ARG_LABELS}" "")
endfunction()

function(qavorin_add_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "FILES;LIBS;LABELS" ${ARGN})
  foreach(source ${ARG_FILES})
    get_filename_component(name ${source} NAME_WE)
    set(labels ${ARG_LABELS})
    if(name MATCHES "_concurrency_test$")
      list(APPEND labels concurrency)
    elseif(name MATCHES "_stress_test$")
      if(WIN32)
        continue()
      endif()
      set(labels stress)
    endif()
    qavorin_add_test(${ARG_PREFIX}${name} SOURCES ${source} LIBS ${ARG_LIBS} LABELS ${labels})
  endforeach()
endfunction()

function(qavorin_add_pytest name)
  if(NOT QAVORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "FILE;TIMEOUT" "ARGS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${QAVORIN_PYTHON} -m pytest ${ARG_FILE} ${ARG_ARGS})
  # Byte code would land beside the sources.
  qavorin_test_properties(${name} ${ARG_TIMEOUT} "${ARG_LABELS}"
    "PYTHONDONTWRITEBYTECODE=1;${ARG_ENVIRONMENT}")
endfunction()

function(qavorin_add_benchmark name)
  if(NOT QAVORIN_BUILD_BENCHMARKS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
