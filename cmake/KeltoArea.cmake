# kelto_area(<target> [DIRS <dir>...] [FILES <file>...] [DEPS <target>...]
# [EXCLUDE <regex>...])
# Builds one static library from every .cpp below the given source
# directories (relative to src/; without DIRS, the folder of the
# CMakeLists.txt that declares it) and from the named files (relative to src/;
# headers may be named too, so that the library owns them). A file named by
# FILES belongs to that library alone: areas declared later leave it out of
# their directories, so lower areas that take single files from a directory
# come first. New files are picked up on the next build.
# scripts/check-layers.sh reads these blocks: keep each argument on the
# block's own lines.
function(kelto_area target)
  cmake_parse_arguments(A "" "" "DIRS;FILES;DEPS;EXCLUDE" ${ARGN})
  if(NOT A_DIRS AND NOT A_FILES)
    file(RELATIVE_PATH A_DIRS ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_property(claimed GLOBAL PROPERTY KELTO_AREA_CLAIMED_FILES)
  set(sources "")
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(claimed)
    list(REMOVE_ITEM sources ${claimed})
  endif()
  get_property(built GLOBAL PROPERTY KELTO_AREA_BUILT_FILES)
  foreach(file IN LISTS A_FILES)
    set(path ${CMAKE_SOURCE_DIR}/src/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "kelto_area(${target}): no file src/${file}")
    endif()
    if(path IN_LIST built)
      message(FATAL_ERROR "kelto_area(${target}): src/${file} is built by an "
                          "area declared earlier; declare ${target} before it")
    endif()
    list(APPEND sources ${path})
    set_property(GLOBAL APPEND PROPERTY KELTO_AREA_CLAIMED_FILES ${path})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KELTO_AREA_BUILT_FILES ${sources})
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
  if(sources)
    add_library(${target} STATIC ${sources})
  else()
    add_library(${target} INTERFACE)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  else()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  endif()
endfunction()
