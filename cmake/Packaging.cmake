# Release package of a Windows build: one ZIP holding Qavorin.exe, the
# development Framework.dll in development-module/ and INSTALL.txt.
#
#   cmake --build <dir> --target qavorin_launcher framework_dev
#   cpack --config <dir>/CPackConfig.cmake
#
# (scripts/package.sh does this for both Windows presets.) Only the two images
# are built first: the install step does not depend on "all", so packaging
# does not wait for every test executable.
if(WIN32 AND TARGET qavorin_launcher AND TARGET framework_dev)
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QAVORIN_PACKAGE_PLATFORM win64)
  else()
    set(QAVORIN_PACKAGE_PLATFORM win32)
  endif()

  # Everything else that might be installed (import libraries, test
  # libraries) stays out of the package: it holds this component only.
  install(TARGETS qavorin_launcher RUNTIME DESTINATION . COMPONENT release)
  install(TARGETS framework_dev RUNTIME DESTINATION development-module COMPONENT release)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt
    ${PROJECT_BINARY_DIR}/packaging/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/INSTALL.txt DESTINATION . COMPONENT release)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Qavorin)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME Qavorin-${PROJECT_VERSION}-${QAVORIN_PACKAGE_PLATFORM})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL release)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
