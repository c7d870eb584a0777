# The Arrow metadata headers src/columnar/ipc/fbs/*_generated.h are committed,
# so that the engine builds from the tree as it is. The build regenerates them
# from the schemas with the installed flatc into <build>/generated/fbs/, and
# the test "flatbuffers_headers_current" (tests/CMakeLists.txt) fails when
# the committed headers differ from what flatc makes now (a schema edited
# without regenerating, or another flatc). To regenerate the committed ones:
#   flatc --cpp --scoped-enums -o src/columnar/ipc/fbs src/columnar/ipc/fbs/*.fbs

set(KELTO_FBS_DIR ${CMAKE_SOURCE_DIR}/src/columnar/ipc/fbs)
set(KELTO_FBS_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated/fbs)
# Must match the options that made the committed headers.
set(KELTO_FLATC_OPTIONS --cpp --scoped-enums)

file(GLOB KELTO_FBS_SCHEMAS CONFIGURE_DEPENDS ${KELTO_FBS_DIR}/*.fbs)
set(KELTO_FBS_HEADERS "")
foreach(schema IN LISTS KELTO_FBS_SCHEMAS)
  get_filename_component(stem ${schema} NAME_WE)
  list(APPEND KELTO_FBS_HEADERS ${stem}_generated.h)
endforeach()

if(TARGET flatbuffers::flatc AND KELTO_FBS_SCHEMAS)
  list(TRANSFORM KELTO_FBS_HEADERS PREPEND ${KELTO_FBS_GENERATED_DIR}/ OUTPUT_VARIABLE fbs_outputs)
  add_custom_command(
    OUTPUT ${fbs_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELTO_FBS_GENERATED_DIR}
    # flatc warns about the schemas' camelCase field names (they are the
    # Arrow format's); the warnings are noise here.
    COMMAND flatbuffers::flatc ${KELTO_FLATC_OPTIONS} --no-warnings -o ${KELTO_FBS_GENERATED_DIR} ${KELTO_FBS_SCHEMAS}
    DEPENDS ${KELTO_FBS_SCHEMAS} flatbuffers::flatc
    COMMENT "Generating the Arrow metadata headers with flatc"
    VERBATIM)
  add_custom_target(kelto_fbs_headers ALL DEPENDS ${fbs_outputs})
endif()
