# What `cmake --install` puts under the prefix, in the GNUInstallDirs folders:
#   <libdir>                        the three libraries and the platform libraries they need
#   <includedir>/quovara            the shared headers, the generated record headers, the
#                                   domain operations' headers and each platform layer's
#                                   folder (<includedir>/quovara/brisel/...)
#   <datadir>/quovara               the message catalog quomsgs.cat and the view definitions
#   <libdir>/cmake/Quovara          the package: find_package(Quovara) gives Quovara::ostrel,
#                                   Quovara::tavrix and Quovara::palvox
#   <libdir>/pkgconfig              ostrel.pc, tavrix.pc and palvox.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KY_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quovara)
set(KY_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/quovara)
set(KY_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quovara)
set(KY_INSTALL_CATALOG ${KY_INSTALL_DATADIR}/quomsgs.cat)
set(KY_INSTALL_PART_VIEWS ${KY_INSTALL_DATADIR}/parts.views)

set(KY_INSTALLED_LIBRARIES ostrel tavrix palvox ${KY_PLATFORM_TARGETS})
foreach(library IN LISTS KY_INSTALLED_LIBRARIES)
  # The installed libraries find each other beside themselves, not in the build tree.
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${library} INTERFACE
    $<INSTALL_INTERFACE:${KY_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${KY_INSTALLED_LIBRARIES} EXPORT QuovaraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

file(GLOB KY_SHARED_HEADERS ${PROJECT_SOURCE_DIR}/src/inc/*.h)
file(GLOB KY_OPERATIONS_HEADERS ${PROJECT_SOURCE_DIR}/model/operations/*.h)
install(FILES
  ${KY_SHARED_HEADERS}
  ${KY_OPERATIONS_HEADERS}
  ${KY_GENERATED_DIR}/framework_records.h
  ${KY_GENERATED_DIR}/transfer_records.h
  ${KY_GENERATED_DIR}/tavrix_records.h
  ${KY_GENERATED_DIR}/qzbtstamp_records.h
  ${KY_GENERATED_DIR}/palvox_records.h
  DESTINATION ${KY_INSTALL_INCLUDEDIR})
foreach(layer IN LISTS KY_PLATFORM_TARGETS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${layer}/include/
    DESTINATION ${KY_INSTALL_INCLUDEDIR})
endforeach()

install(FILES ${KY_MESSAGE_CATALOG} ${KY_PART_VIEWS} DESTINATION ${KY_INSTALL_DATADIR})

install(EXPORT QuovaraTargets NAMESPACE Quovara:: DESTINATION ${KY_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuovaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuovaraConfig.cmake
  INSTALL_DESTINATION ${KY_INSTALL_CMAKEDIR}
  PATH_VARS KY_INSTALL_CATALOG KY_INSTALL_PART_VIEWS)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuovaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuovaraConfig.cmake
              ${PROJECT_BINARY_DIR}/QuovaraConfigVersion.cmake
  DESTINATION ${KY_INSTALL_CMAKEDIR})

# One pkg-config file per library. Each lists all three, which call each other, and the
# platform libraries their headers and calls need.
set(KY_PC_LIBS "-lostrel -ltavrix -lpalvox")
foreach(layer IN LISTS KY_PLATFORM_TARGETS)
  string(APPEND KY_PC_LIBS " -l${layer}")
endforeach()
# The prefix as seen from the installed file, so that a prefix moved elsewhere still works.
file(RELATIVE_PATH KY_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KY_PC_PREFIX ${KY_PC_PREFIX})
set(KY_PC_DESCRIPTION_ostrel "Quovara persistent object framework and versioned parts")
set(KY_PC_DESCRIPTION_tavrix "Quovara domain classes and operations")
set(KY_PC_DESCRIPTION_palvox "Quovara build engine and build service")
foreach(KY_PC_NAME ostrel tavrix palvox)
  set(KY_PC_DESCRIPTION ${KY_PC_DESCRIPTION_${KY_PC_NAME}})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quovara.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${KY_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${KY_PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# An outer project that adds this tree finds the data where the build puts it, under the
# package's names.
set(Quovara_MESSAGE_CATALOG ${KY_MESSAGE_CATALOG} CACHE INTERNAL "The message catalog")
set(Quovara_NLSPATH ${PROJECT_BINARY_DIR}/msgs/%N CACHE INTERNAL "NLSPATH for the catalog")
set(Quovara_PART_VIEWS ${KY_PART_VIEWS} CACHE INTERNAL "The shipped view definitions")
