# qavorin_add_module(<target> SOURCES <files...>)
#
# builds the application module of the current target from the sources:
#
#   Windows  a DLL named exactly Framework.dll, with no compiler runtime DLL
#            to find beside it (the C and C++ runtimes linked statically with
#            mingw-w64)
#   Linux    the launcher's kind of module: a shared object named
#            Framework.dll that links libwinapi.so (the one the launcher has
#            loaded), with the run path $ORIGIN for its own dependencies
#            beside it and nothing exported but what is marked so
#
# The sources include <qavorin/module.h> and define the two exports; the
# target links Qavorin::module (and Qavorin::winapi on Linux). Link
# Qavorin::base to use the utility library:
#
#   qavorin_add_module(framework SOURCES framework.cc)
#   target_link_libraries(framework PRIVATE Qavorin::base)
#
# The module is built to ${CMAKE_CURRENT_BINARY_DIR}/<target>/Framework.dll
# unless the caller sets LIBRARY_OUTPUT_DIRECTORY itself;
# install(TARGETS <target> LIBRARY DESTINATION <folder>) installs it.
function(qavorin_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qavorin_add_module(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qavorin_add_module(${target}): SOURCES <files...> is required")
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE Qavorin::module)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Framework PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    if(MINGW)
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
  else()
    target_link_libraries(${target} PRIVATE Qavorin::winapi)
    # $ORIGIN in the built file too: it is copied, not installed, as often
    # as not. DT_RPATH, as the launcher's images have. The static libraries
    # linked in export nothing.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${target} PRIVATE -Wl,--disable-new-dtags -Wl,--exclude-libs,ALL
      -Wl,--no-undefined)
  endif()
endfunction()
