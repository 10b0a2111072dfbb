# Windows image resources of the launcher.
#
#   qavorin_add_windows_resources(<target>)
#
# gives <target> the icon group (drawn from source at build time by
# draw_icon.py), the version record (from PROJECT_VERSION) and the manifest
# (run with the invoking user's rights, common controls 6.0.0.0) as resource
# id 1 of type RT_MANIFEST. Off Windows it does nothing.
include_guard(GLOBAL)

function(qavorin_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)

  set(source_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(MAKE_DIRECTORY ${out_dir})

  # Windows versions have four parts; missing ones are 0.
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(value "${PROJECT_VERSION_${part}}")
    if(value STREQUAL "")
      set(value 0)
    endif()
    list(APPEND parts ${value})
  endforeach()
  list(JOIN parts "," QAVORIN_VERSION_QUAD_COMMAS)
  list(JOIN parts "." QAVORIN_VERSION_QUAD_DOTS)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QAVORIN_MANIFEST_ARCHITECTURE amd64)
  else()
    set(QAVORIN_MANIFEST_ARCHITECTURE x86)
  endif()

  set(QAVORIN_ICON_FILE ${out_dir}/Qavorin.ico)
  set(QAVORIN_MANIFEST_FILE ${out_dir}/Qavorin.exe.manifest)
  configure_file(${source_dir}/Qavorin.exe.manifest.in ${QAVORIN_MANIFEST_FILE} @ONLY)
  configure_file(${source_dir}/Qavorin.rc.in ${out_dir}/Qavorin.rc @ONLY)

  add_custom_command(
    OUTPUT ${QAVORIN_ICON_FILE}
    COMMAND ${Python3_EXECUTABLE} ${source_dir}/draw_icon.py ${QAVORIN_ICON_FILE}
    DEPENDS ${source_dir}/draw_icon.py
    COMMENT "Drawing the launcher icon"
    VERBATIM)

  # The resource compiler does not report the files the script names, so
  # list them: the icon is then drawn before, and recompiled into, the image.
  set_source_files_properties(${out_dir}/Qavorin.rc PROPERTIES
    OBJECT_DEPENDS "${QAVORIN_ICON_FILE};${QAVORIN_MANIFEST_FILE}")
  target_sources(${target} PRIVATE ${out_dir}/Qavorin.rc ${QAVORIN_ICON_FILE})
endfunction()
