# Windows image resources of the launcher.
#
#   qavorin_add_windows_resources(<target> [VERSION_KEY <key>] [PRODUCT_NAME <name>]
#     [COMPANY_NAME <name>] [FILE_DESCRIPTION <text>] [PRODUCT_VERSION <v>] [ICON <image>]
#     [FAILURE_NOTICE <ON|OFF>])
#
# gives <target> the icon group, the version record and the manifest (run
# with the invoking user's rights, common controls 6.0.0.0) as resource id 1
# of type RT_MANIFEST. Off Windows it does nothing.
#
# The product's identity, as scripts/package.sh passes it (empty: Qavorin's
# own):
#   QAVORIN_PRODUCT_NAME, QAVORIN_COMPANY_NAME, QAVORIN_FILE_DESCRIPTION
#       the version record's ProductName, CompanyName and FileDescription;
#   QAVORIN_PRODUCT_VERSION
#       its ProductVersion (a dotted number of up to four fields is also its
#       numeric product version). The file version stays PROJECT_VERSION, the
#       launcher's own: the installer compares it, so an update that brings
#       the same launcher leaves the running one in place;
#   QAVORIN_ICON
#       an image (.ico, .png, or anything else PIL reads) from which
#       draw_icon.py makes the icon group's eleven sizes; empty: the emblem it
#       draws.
# The arguments of the same names take their place for one target (a test
# image of another product's). The record's VersionKey is the key the
# launcher reads "pv" from (VERSION_KEY, default QAVORIN_VERSION_KEY), so
# that the package builder
# can check it writes "pv" where this launcher looks; FailureNotice says
# whether QAVORIN_FAILURE_NOTICE was on.
include_guard(GLOBAL)

set(QAVORIN_PRODUCT_NAME "" CACHE STRING "The product name in the launcher's version record")
set(QAVORIN_COMPANY_NAME "" CACHE STRING "The company name in the launcher's version record")
set(QAVORIN_FILE_DESCRIPTION "" CACHE STRING "The launcher's file description")
set(QAVORIN_PRODUCT_VERSION "" CACHE STRING "The product version in the launcher's record")
set(QAVORIN_ICON "" CACHE FILEPATH "The product's icon image (empty: the drawn emblem)")

# `text` as a string of the resource compiler: quotes and backslashes
# doubled, no control characters.
function(qavorin_rc_string out what text)
  string(ASCII 1 first)
  string(ASCII 31 last)
  if(text MATCHES "[${first}-${last}]")
    message(FATAL_ERROR "${what} \"${text}\" holds a control character")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# a.b.c.d of a dotted number of one to four fields, missing ones 0, in
# <out>_DOTS and <out>_COMMAS; <out>_DOTS is empty for anything else.
function(qavorin_version_quad out version)
  set(${out}_DOTS "" PARENT_SCOPE)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    return()
  endif()
  string(REPLACE "." ";" parts "${version}")
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      return()
    endif()
  endforeach()
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "." dots)
  list(JOIN parts "," commas)
  set(${out}_DOTS ${dots} PARENT_SCOPE)
  set(${out}_COMMAS ${commas} PARENT_SCOPE)
endfunction()

function(qavorin_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  set(settings VERSION_KEY PRODUCT_NAME COMPANY_NAME FILE_DESCRIPTION PRODUCT_VERSION ICON
    FAILURE_NOTICE)
  cmake_parse_arguments(ARG "" "${settings}" "" ${ARGN})
  foreach(setting IN LISTS settings)
    if(NOT DEFINED ARG_${setting})
      set(ARG_${setting} "${QAVORIN_${setting}}")
    endif()
  endforeach()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)

  set(source_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(MAKE_DIRECTORY ${out_dir})

  # Windows versions have four parts; missing ones are 0.
  qavorin_version_quad(QAVORIN_VERSION_QUAD "${PROJECT_VERSION}")
  set(product_version "${ARG_PRODUCT_VERSION}")
  if(product_version STREQUAL "")
    set(product_version "${PROJECT_VERSION}")
  endif()
  qavorin_version_quad(QAVORIN_PRODUCT_QUAD "${product_version}")
  if(QAVORIN_PRODUCT_QUAD_DOTS STREQUAL "")
    # A version such as "beta": only the string says it.
    set(QAVORIN_PRODUCT_QUAD_COMMAS ${QAVORIN_VERSION_QUAD_COMMAS})
  endif()

  set(product "${ARG_PRODUCT_NAME}")
  if(product STREQUAL "")
    set(product Qavorin)
  endif()
  set(company "${ARG_COMPANY_NAME}")
  if(company STREQUAL "")
    set(company "${product}")
  endif()
  set(description "${ARG_FILE_DESCRIPTION}")
  if(description STREQUAL "")
    set(description "${product} launcher")
  endif()
  qavorin_rc_string(rc_product QAVORIN_PRODUCT_NAME "${product}")
  qavorin_rc_string(rc_company QAVORIN_COMPANY_NAME "${company}")
  qavorin_rc_string(rc_description QAVORIN_FILE_DESCRIPTION "${description}")
  qavorin_rc_string(rc_product_version QAVORIN_PRODUCT_VERSION "${product_version}")
  qavorin_rc_string(rc_version_key VERSION_KEY "${ARG_VERSION_KEY}")
  if(ARG_FAILURE_NOTICE)
    set(rc_failure_notice on)
  else()
    set(rc_failure_notice off)
  endif()

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QAVORIN_MANIFEST_ARCHITECTURE amd64)
  else()
    set(QAVORIN_MANIFEST_ARCHITECTURE x86)
  endif()

  set(QAVORIN_ICON_FILE ${out_dir}/Qavorin.ico)
  set(QAVORIN_MANIFEST_FILE ${out_dir}/Qavorin.exe.manifest)
  configure_file(${source_dir}/Qavorin.exe.manifest.in ${QAVORIN_MANIFEST_FILE} @ONLY)
  configure_file(${source_dir}/Qavorin.rc.in ${out_dir}/Qavorin.rc @ONLY)

  if(ARG_ICON STREQUAL "")
    add_custom_command(
      OUTPUT ${QAVORIN_ICON_FILE}
      COMMAND ${Python3_EXECUTABLE} ${source_dir}/draw_icon.py ${QAVORIN_ICON_FILE}
      DEPENDS ${source_dir}/draw_icon.py
      COMMENT "Drawing the launcher icon"
      VERBATIM)
  else()
    # An image made in the build tree (by a rule of its own) need not exist yet.
    string(FIND "${ARG_ICON}" "${CMAKE_BINARY_DIR}/" in_build_tree)
    if(IS_DIRECTORY "${ARG_ICON}" OR (NOT EXISTS "${ARG_ICON}" AND NOT in_build_tree EQUAL 0))
      message(FATAL_ERROR "QAVORIN_ICON ${ARG_ICON}: no such file")
    endif()
    # PIL reads the product's image: Debian's python3, where
    # scripts/setup.sh installs it.
    find_program(QAVORIN_ICON_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH
      NO_CMAKE_FIND_ROOT_PATH)
    if(NOT QAVORIN_ICON_PYTHON)
      set(QAVORIN_ICON_PYTHON ${Python3_EXECUTABLE})
    endif()
    add_custom_command(
      OUTPUT ${QAVORIN_ICON_FILE}
      COMMAND ${QAVORIN_ICON_PYTHON} ${source_dir}/draw_icon.py ${QAVORIN_ICON_FILE}
        --from ${ARG_ICON}
      DEPENDS ${source_dir}/draw_icon.py ${ARG_ICON}
      COMMENT "Making the launcher icon from ${ARG_ICON}"
      VERBATIM)
  endif()

  # The resource compiler does not report the files the script names, so
  # list them: the icon is then drawn before, and recompiled into, the image.
  set_source_files_properties(${out_dir}/Qavorin.rc PROPERTIES
    OBJECT_DEPENDS "${QAVORIN_ICON_FILE};${QAVORIN_MANIFEST_FILE}")
  target_sources(${target} PRIVATE ${out_dir}/Qavorin.rc ${QAVORIN_ICON_FILE})
endfunction()
