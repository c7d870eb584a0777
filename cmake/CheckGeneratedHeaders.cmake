# cmake -DCOMMITTED=<dir> -DGENERATED=<dir> -DHEADERS=<name;...> -P CheckGeneratedHeaders.cmake
# Fails, naming the files, when a committed generated header differs from the
# one the build made (see cmake/KeltoFlatbuffers.cmake).
set(stale "")
foreach(header IN LISTS HEADERS)
  if(NOT EXISTS ${GENERATED}/${header})
    message(FATAL_ERROR "${GENERATED}/${header} is missing: build the target kelto_fbs_headers first")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED}/${header} ${GENERATED}/${header}
                  RESULT_VARIABLE differs)
  if(differs)
    list(APPEND stale ${header})
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " names)
  message(FATAL_ERROR "Committed headers differ from what flatc generates now: ${names} in ${COMMITTED}. "
                      "Regenerate them as cmake/KeltoFlatbuffers.cmake says and commit them.")
endif()
list(LENGTH HEADERS count)
message(STATUS "${count} generated headers are current")
