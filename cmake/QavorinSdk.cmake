# The SDK for module vendors, one per target (linux, win32, win64):
#
#   cmake --install <build> --component sdk --prefix <folder>
#
# installs into <folder>
#
#   include/qavorin/module.h     the two exports, for C and C++
#   include/base/, text/, winapi/  the public headers of base, text and the
#                                  Windows API layer, at their include paths
#   lib/libbase.a, lib/libtext.a   the utility library and wide text
#   lib/libwinapi.so               Linux: the layer, which a module links
#   lib/cmake/Qavorin/             the CMake package (QavorinConfig.cmake,
#                                  qavorin_add_module) and, for Windows, the
#                                  target's toolchain file
#   share/qavorin/                 MODULE.txt (the module's contract) and
#                                  INSTALL.txt
#
# Nothing in it names the build or source tree: the package finds its files
# from its own place, and the archives and the layer lose their debugging
# sections when installed (they hold the tree's paths).
#
# The release packages carry it: qavorin_sdk_in_zip() puts it in the Windows
# ZIP as sdk/, qavorin_sdk_dev_package() writes the CPack configuration of
# the Debian package <runtime package>-dev (CPackConfig-dev.cmake).
if(NOT TARGET base OR NOT TARGET text)
  return()
endif()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QAVORIN_SDK_TARGET win64)
    set(QAVORIN_SDK_PROCESSOR x86_64)
    set(QAVORIN_SDK_ARCH_PACKAGE x86-64)
  else()
    set(QAVORIN_SDK_TARGET win32)
    set(QAVORIN_SDK_PROCESSOR i686)
    set(QAVORIN_SDK_ARCH_PACKAGE i686)
  endif()
else()
  set(QAVORIN_SDK_TARGET linux)
endif()
set(QAVORIN_SDK_BASE ${CMAKE_STATIC_LIBRARY_PREFIX}base${CMAKE_STATIC_LIBRARY_SUFFIX})
set(QAVORIN_SDK_TEXT ${CMAKE_STATIC_LIBRARY_PREFIX}text${CMAKE_STATIC_LIBRARY_SUFFIX})

# Headers: the real files behind the links of each target's include folder,
# at the same place below include/.
install(FILES ${PROJECT_SOURCE_DIR}/sdk/include/qavorin/module.h
  DESTINATION include/qavorin COMPONENT sdk)
foreach(root base text winapi_headers)
  set(folder ${PROJECT_BINARY_DIR}/include/${root})
  file(GLOB_RECURSE links RELATIVE ${folder} LIST_DIRECTORIES false ${folder}/*.h)
  foreach(link ${links})
    file(REAL_PATH ${folder}/${link} header)
    get_filename_component(destination ${link} DIRECTORY)
    install(FILES ${header} DESTINATION include/${destination} COMPONENT sdk)
  endforeach()
endforeach()

install(TARGETS base text ARCHIVE DESTINATION lib COMPONENT sdk)
set(sdk_binaries lib/${QAVORIN_SDK_BASE} lib/${QAVORIN_SDK_TEXT})
if(NOT WIN32)
  install(TARGETS winapi_posix LIBRARY DESTINATION lib COMPONENT sdk)
  list(APPEND sdk_binaries lib/libwinapi.so)
endif()
# Debugging sections name the source and build folders.
install(CODE "
  foreach(file ${sdk_binaries})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
      RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"could not strip the debugging sections of \${file}\")
    endif()
  endforeach()" COMPONENT sdk)

set(sdk_cmake ${PROJECT_BINARY_DIR}/sdk/cmake)
configure_file(${PROJECT_SOURCE_DIR}/sdk/cmake/QavorinConfig.cmake.in
  ${sdk_cmake}/QavorinConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
# The pointer size is checked too: the win32 SDK serves no 64-bit build.
write_basic_package_version_file(${sdk_cmake}/QavorinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
set(sdk_cmake_files ${sdk_cmake}/QavorinConfig.cmake ${sdk_cmake}/QavorinConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/sdk/cmake/QavorinModule.cmake)
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/sdk/cmake/toolchain.cmake.in
    ${sdk_cmake}/toolchain-${QAVORIN_SDK_TARGET}.cmake @ONLY)
  list(APPEND sdk_cmake_files ${sdk_cmake}/toolchain-${QAVORIN_SDK_TARGET}.cmake)
endif()
install(FILES ${sdk_cmake_files} DESTINATION lib/cmake/Qavorin COMPONENT sdk)

# The guides. The Windows INSTALL.txt is the one the ZIP holds (Packaging.cmake
# writes it); the Linux one is the Debian package's.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/MODULE.txt DESTINATION share/qavorin COMPONENT sdk)
if(WIN32)
  # The same text as the ZIP's (Packaging.cmake names the platform alike).
  set(QAVORIN_PACKAGE_PLATFORM ${QAVORIN_SDK_TARGET})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt
    ${sdk_cmake}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${sdk_cmake}/INSTALL.txt DESTINATION share/qavorin COMPONENT sdk)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/INSTALL-linux.txt DESTINATION share/qavorin
    RENAME INSTALL.txt COMPONENT sdk)
endif()

# The Windows ZIP: the SDK as the folder sdk/ beside Qavorin.exe. Called
# before include(CPack); the release component goes on as before.
macro(qavorin_sdk_in_zip)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};release;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};sdk;/sdk")
endmacro()

# The Debian package <runtime>-dev: the Linux SDK under <runtime prefix>/sdk,
# depending on the runtime package of the same version. Called after
# include(CPack): its configuration starts from the runtime package's.
#
#   cpack --config <build>/CPackConfig-dev.cmake
function(qavorin_sdk_dev_package)
  configure_file(${PROJECT_SOURCE_DIR}/sdk/cmake/CPackConfig-dev.cmake.in
    ${PROJECT_BINARY_DIR}/CPackConfig-dev.cmake @ONLY)
endfunction()
