# The three deliverables. They call each other in a cycle, so each is linked without the
# other two and the dynamic loader resolves the calls between them; a program that links one
# links all three (each names the other two in its interface), and that link resolves every
# call between them.
set(KY_PLATFORM_TARGETS "")
foreach(layer IN LISTS KY_PLATFORM_LAYERS)
  if(TARGET ${layer})
    list(APPEND KY_PLATFORM_TARGETS ${layer})
  endif()
endforeach()

# The record generator: <stem>.records gives <build>/generated/<stem>_records.{h,cpp}. Tables
# after KNOWN supply the classes this one builds on; their headers must be generated too.
set(KY_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(GLOB KY_RECGEN_SOURCES ${PROJECT_SOURCE_DIR}/tools/recgen/*.py)
function(ky_generate_records table)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "KNOWN")
  get_filename_component(stem ${table} NAME_WE)
  set(outputs ${KY_GENERATED_DIR}/${stem}_records.h ${KY_GENERATED_DIR}/${stem}_records.cpp)
  set(known_args "")
  foreach(known IN LISTS ARG_KNOWN)
    list(APPEND known_args --known ${known})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/recgen/recgen.py ${table}
            --out ${KY_GENERATED_DIR} ${known_args}
    DEPENDS ${table} ${ARG_KNOWN} ${KY_RECGEN_SOURCES}
    COMMENT "Generating the record layer of ${stem}.records"
    VERBATIM)
endfunction()

function(ky_deliverable name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/inc>
                                            $<BUILD_INTERFACE:${KY_GENERATED_DIR}>)
  target_link_libraries(${name} PUBLIC ${KY_PLATFORM_TARGETS})
endfunction()

# Each library's statics run between its start-up markers "first" and "last": the "first"
# marker has the lowest initialisation priority, and the "last" one is a plain static of the
# library's last source, so new sources go before src/inc/statics_last.cpp. Between them the
# statics run in source order: Ostrel's give the storage roots' empty set, the records of the
# framework's generated classes, the version list, the root's own record and last the two sets
# of the build tree.
ky_generate_records(${PROJECT_SOURCE_DIR}/framework/framework.records)

ky_deliverable(ostrel
  src/inc/statics_first.cpp
  framework/oidtype.cpp
  framework/metadata.cpp
  framework/storage_roots.cpp
  ${KY_GENERATED_DIR}/framework_records.cpp
  framework/adobject.cpp
  framework/constraints.cpp
  framework/viewroot.cpp
  framework/view_walk.cpp
  framework/controllers.cpp
  framework/adlink.cpp
  framework/annotations.cpp
  parts/kycollector.cpp
  parts/kypart.cpp
  parts/kypart_requests.cpp
  parts/qzcversn.cpp
  parts/qzcversn_records.cpp
  parts/qzbldobj.cpp
  parts/deep_copy.cpp
  parts/parser_command.cpp
  parts/kyparse.cpp
  parts/build_tree.cpp
  src/inc/statics_last.cpp)
ky_generate_records(${PROJECT_SOURCE_DIR}/model/records/tavrix.records
  KNOWN ${PROJECT_SOURCE_DIR}/framework/framework.records)
# The request and reply records; the domain classes' header includes them.
ky_generate_records(${PROJECT_SOURCE_DIR}/model/records/transfer.records)
ky_deliverable(tavrix
  src/inc/statics_first.cpp
  ${KY_GENERATED_DIR}/transfer_records.cpp
  ${KY_GENERATED_DIR}/tavrix_records.cpp
  model/records/configuration.cpp
  model/records/tracking.cpp
  model/operations/conffield.cpp
  model/operations/release.cpp
  model/operations/version.cpp
  model/operations/workarea.cpp
  model/operations/collision.cpp
  model/operations/collision_records.cpp
  model/operations/fresh.cpp
  model/operations/context_hooks.cpp
  model/operations/transfer.cpp
  model/operations/release_records.cpp
  model/operations/work_area_records.cpp
  model/operations/oversion_records.cpp
  model/operations/track_records.cpp
  model/operations/track.cpp
  model/operations/level_records.cpp
  model/operations/level.cpp
  model/operations/level_member.cpp
  model/operations/level_member_records.cpp
  model/operations/tracking_records.cpp
  model/operations/defect_records.cpp
  model/operations/people_records.cpp
  model/operations/config_records.cpp
  model/operations/file.cpp
  model/operations/file_records.cpp
  model/operations/user_records.cpp
  model/operations/user.cpp
  model/operations/access.cpp
  model/operations/builder.cpp
  model/operations/builder_records.cpp
  model/operations/comp.cpp
  model/operations/config.cpp
  model/operations/coreq.cpp
  model/operations/familymap.cpp
  src/inc/statics_last.cpp)
# The time stamps have a table of their own: the classes that embed one include its header.
# It stands on the root class alone, so that the framework's table, whose part versions embed
# a stamp, can include its header.
ky_generate_records(${PROJECT_SOURCE_DIR}/src/build/qzbtstamp.records)
# The build library's own classes stand on the framework's parts.
ky_generate_records(${PROJECT_SOURCE_DIR}/src/build/palvox.records
  KNOWN ${PROJECT_SOURCE_DIR}/framework/framework.records)
ky_deliverable(palvox
  src/inc/statics_first.cpp
  ${KY_GENERATED_DIR}/qzbtstamp_records.cpp
  ${KY_GENERATED_DIR}/palvox_records.cpp
  src/build/qzbdorel.cpp
  src/build/qzbconst.cpp
  src/build/qzbdecide.cpp
  src/build/qzbevent.cpp
  src/build/qzbexec.cpp
  src/build/qzbobrel.cpp
  src/build/qzbtstamp.cpp
  src/build/qzberror.cpp
  src/build/qzbfunc.cpp
  src/build/qzbjobq.cpp
  src/build/qzbldict.cpp
  src/build/qzbscope.cpp
  src/build/text_crc.cpp
  src/build/oid_hash_table.cpp
  src/build/qzbobjmd.cpp
  src/build/qzbobjconn.cpp
  src/build/qzbobjfile.cpp
  src/build/qzbwork.cpp
  src/build/qzbevinf.cpp
  src/build/qzbtrreq.cpp
  src/build/qzbpacket.cpp
  src/inc/statics_last.cpp)
target_include_directories(tavrix PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/model/operations>)
# The part versions' reply records follow the rules of the domain classes' records.
target_include_directories(ostrel PRIVATE ${PROJECT_SOURCE_DIR}/model/operations)
target_compile_definitions(ostrel PRIVATE KY_LIBRARY_NAME="ostrel")
target_compile_definitions(tavrix PRIVATE KY_LIBRARY_NAME="tavrix")
target_compile_definitions(palvox PRIVATE KY_LIBRARY_NAME="palvox")

# The generated headers include each other across the libraries (the framework's part versions
# embed a time stamp, the domain classes name the framework's collectors): every deliverable
# waits for all of them.
add_custom_target(ky_generated_headers DEPENDS
  ${KY_GENERATED_DIR}/framework_records.h
  ${KY_GENERATED_DIR}/transfer_records.h
  ${KY_GENERATED_DIR}/tavrix_records.h
  ${KY_GENERATED_DIR}/qzbtstamp_records.h
  ${KY_GENERATED_DIR}/palvox_records.h)
foreach(deliverable ostrel tavrix palvox)
  add_dependencies(${deliverable} ky_generated_headers)
endforeach()

target_link_libraries(ostrel INTERFACE tavrix palvox)
target_link_libraries(tavrix INTERFACE ostrel palvox)
target_link_libraries(palvox INTERFACE ostrel tavrix)
# The names an outer project uses, the same as those of the installed package.
foreach(deliverable ostrel tavrix palvox)
  add_library(Quovara::${deliverable} ALIAS ${deliverable})
endforeach()

add_library(ky_libraries INTERFACE)
target_link_libraries(ky_libraries INTERFACE ostrel tavrix palvox)
# What one deliverable calls of another must be defined in it: a link against the three fails
# on any symbol that none of them, nor the platform, defines.
target_link_options(ky_libraries INTERFACE LINKER:--no-allow-shlib-undefined)
