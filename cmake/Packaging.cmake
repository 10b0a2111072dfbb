# Release packages.
#
# Windows builds: one ZIP holding Qavorin.exe, the development Framework.dll
# in development-module/ and INSTALL.txt. scripts/package.sh builds it, then
# signs the images when a certificate is configured, and builds the Windows
# Installer packages from the ZIP's images (packaging/msi.py).
#
#   cmake --build <dir> --target qavorin_launcher framework_dev
#   cpack --config <dir>/CPackConfig.cmake
#
# Linux builds: a Debian package (QAVORIN_DEB_PACKAGE, default "qavorin")
# installing Qavorin.exe, the program "reg", the Windows API layer
# libwinapi.so beside them, the development module and INSTALL.txt under
# /opt/<QAVORIN_DEB_FOLDER> (default: the package name). Every image finds
# the layer through the run path $ORIGIN alone (the module, loaded by the
# launcher, uses the one already loaded). QAVORIN_DEB_MAINTAINER and
# QAVORIN_DEB_DESCRIPTION (the summary) name the product too, so that two
# products' packages install side by side.
#
#   cmake --build <dir> --target qavorin_launcher framework_dev qavorin_reg
#   cpack -G DEB --config <dir>/CPackConfig.cmake
#
# With QAVORIN_DEB_MODULE and QAVORIN_DEB_VERSION the Debian package carries
# the vendor's module as /opt/<folder>/<version>/Framework.dll (and no
# development module) and is that version; its maintainer scripts
# (packaging/deb/) set "pv" in the
# machine registry file (in the key QAVORIN_VERSION_KEY) with the packaged
# reg, keep the replaced version's directory on an upgrade, and remove what
# they made on removal and purge.
#
# Only the images are built first: the install step does not depend on
# "all", so packaging does not wait for every test executable.
set(QAVORIN_DEB_MODULE "" CACHE FILEPATH "The module the Debian package carries (optional)")
set(QAVORIN_DEB_VERSION "" CACHE STRING "The version of QAVORIN_DEB_MODULE and the package")
set(QAVORIN_DEB_PACKAGE "" CACHE STRING "The Debian package's name (empty: qavorin)")
set(QAVORIN_DEB_FOLDER "" CACHE STRING "The folder below /opt (empty: the package name)")
set(QAVORIN_DEB_MAINTAINER "" CACHE STRING "The Debian package's maintainer, Name <address>")
set(QAVORIN_DEB_DESCRIPTION "" CACHE STRING "The Debian package's summary")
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
  # Signs the staged images before they are zipped (a no-op without a
  # certificate in the environment).
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/sign_staged.cmake)
  # The SDK of this target as sdk/ in the ZIP (cmake/QavorinSdk.cmake).
  if(COMMAND qavorin_sdk_in_zip)
    qavorin_sdk_in_zip()
  endif()
  include(CPack)
elseif(NOT WIN32 AND TARGET qavorin_launcher AND TARGET framework_dev AND TARGET qavorin_reg)
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

  set(QAVORIN_DEB_NAME "${QAVORIN_DEB_PACKAGE}")
  if(QAVORIN_DEB_NAME STREQUAL "")
    set(QAVORIN_DEB_NAME qavorin)
  endif()
  set(QAVORIN_DEB_DIR "${QAVORIN_DEB_FOLDER}")
  if(QAVORIN_DEB_DIR STREQUAL "")
    set(QAVORIN_DEB_DIR ${QAVORIN_DEB_NAME})
  endif()
  if(NOT QAVORIN_DEB_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
    message(FATAL_ERROR "QAVORIN_DEB_PACKAGE \"${QAVORIN_DEB_NAME}\" is no Debian package name")
  endif()
  if(NOT QAVORIN_DEB_DIR MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "QAVORIN_DEB_FOLDER \"${QAVORIN_DEB_DIR}\" is no plain folder name")
  endif()

  set(CPACK_PACKAGE_VENDOR "${QAVORIN_COMPANY_NAME}")
  if(CPACK_PACKAGE_VENDOR STREQUAL "")
    set(CPACK_PACKAGE_VENDOR Qavorin)
  endif()

  install(TARGETS qavorin_launcher qavorin_reg RUNTIME DESTINATION . COMPONENT release)
  install(TARGETS winapi_posix LIBRARY DESTINATION . COMPONENT release)
  if(QAVORIN_DEB_MODULE STREQUAL "")
    install(TARGETS framework_dev LIBRARY DESTINATION development-module COMPONENT release)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL-linux.txt
    ${PROJECT_BINARY_DIR}/packaging/INSTALL-linux.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/INSTALL-linux.txt DESTINATION .
    RENAME INSTALL.txt COMPONENT release)

  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  if(NOT QAVORIN_DEB_MODULE STREQUAL "")
    if(NOT QAVORIN_DEB_VERSION MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
      message(FATAL_ERROR "QAVORIN_DEB_VERSION \"${QAVORIN_DEB_VERSION}\" must be a Debian "
        "version: a digit, then letters, digits and . + ~ -")
    endif()
    if(NOT EXISTS ${QAVORIN_DEB_MODULE} OR IS_DIRECTORY ${QAVORIN_DEB_MODULE})
      message(FATAL_ERROR "QAVORIN_DEB_MODULE ${QAVORIN_DEB_MODULE}: no such file")
    endif()
    install(FILES ${QAVORIN_DEB_MODULE} DESTINATION ${QAVORIN_DEB_VERSION}
      RENAME Framework.dll COMPONENT release)
    set(CPACK_PACKAGE_VERSION ${QAVORIN_DEB_VERSION})
    set(QAVORIN_DEB_KEY HKLM)
    if(NOT QAVORIN_VERSION_KEY STREQUAL "")
      set(QAVORIN_DEB_KEY "HKLM\\${QAVORIN_VERSION_KEY}")
    endif()
    set(scripts)
    foreach(script preinst postinst prerm postrm)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/${script}.in
        ${PROJECT_BINARY_DIR}/packaging/deb/${script} @ONLY)
      list(APPEND scripts ${PROJECT_BINARY_DIR}/packaging/deb/${script})
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts})
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${QAVORIN_DEB_NAME})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QAVORIN_DEB_DESCRIPTION}")
  if(CPACK_PACKAGE_DESCRIPTION_SUMMARY STREQUAL "")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qavorin application launcher")
  endif()
  set(CPACK_PACKAGE_DESCRIPTION "The launcher Qavorin.exe, which loads the application module \
Framework.dll from its own folder or a version directory named by the registry \
value pv, and the program reg that sets such values. Installed under /opt/${QAVORIN_DEB_DIR}; \
the machine registry file is /etc/qavorin/machine.reg.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/${QAVORIN_DEB_DIR})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL release)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QAVORIN_DEB_MAINTAINER}")
  if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Qavorin <dev@qavorin.invalid>")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libwinapi.so is the package's own: no other package provides it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/${QAVORIN_DEB_NAME}-${CPACK_PACKAGE_VERSION}-Linux/opt/${QAVORIN_DEB_DIR})
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  # The Linux SDK as the package <name>-dev (cmake/QavorinSdk.cmake).
  if(COMMAND qavorin_sdk_dev_package)
    qavorin_sdk_dev_package()
  endif()
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/packages/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/packages ${PROJECT_BINARY_DIR}/tests/packages)
endif()
