# Include directories, one per target.
#
#   qavorin_header_root(<name> <header>...)
#
# makes the folder include/<name> in the build tree, holding a link to each
# header named (paths from the project root, e.g. base/logging.h) at the same
# relative place, and nothing else; sets <name>_INCLUDE_DIR to it. A target
# that puts that folder on its include path, or links a target that exports
# it, includes those headers by their full names ("base/logging.h") and no
# other header of the tree: the project root is on no include path, so a
# library cannot reach into a layer above it, a private header of another
# target or a test folder without the build saying so.
function(qavorin_header_root name)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  foreach(header ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "qavorin_header_root(${name}): no header ${header}")
    endif()
    get_filename_component(folder ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  set(${name}_INCLUDE_DIR ${root} PARENT_SCOPE)
endfunction()
