# Run by CPack before it zips a Windows release: signs Qavorin.exe and the
# development Framework.dll in the staging tree with packaging/sign.sh, which
# does nothing unless QAVORIN_SIGN_CERT is set.
file(GLOB_RECURSE images ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe
                         ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll)
if(images AND DEFINED ENV{QAVORIN_SIGN_CERT} AND NOT "$ENV{QAVORIN_SIGN_CERT}" STREQUAL "")
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/sign.sh ${images}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "signing the images failed")
  endif()
endif()
