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
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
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
  if(QAVORIN_BUILD_BENCHMARKS AND NOT WIN32)
    find_package(benchmark REQUIRED)
  endif()
endif()

function(qavorin_add_test name)
  if(NOT QAVORIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set(env "")
  if(WIN32)
    list(APPEND env "WINEPREFIX=${QAVORIN_WINEPREFIX}" "WINEDEBUG=-all")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    LABELS "${ARG_LABELS}"
    TIMEOUT 300)
endfunction()

function(qavorin_add_benchmark name)
  if(NOT QAVORIN_BUILD_BENCHMARKS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
