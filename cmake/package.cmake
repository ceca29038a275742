# The CMake package of the installed libraries: one export set per component, and a config that
# loads the components asked for together with the ones they need.
include(CMakePackageConfigHelpers)

get_property(vorn_components GLOBAL PROPERTY vorn_components)
list(REMOVE_DUPLICATES vorn_components)
set(vorn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vornstore)
set(VORN_COMPONENT_NEEDS "")
foreach(component ${vorn_components})
  install(EXPORT vornstore-${component} NAMESPACE Vornstore:: DESTINATION ${vorn_cmake_dir}
          FILE vornstore-${component}-targets.cmake)
  get_property(libraries GLOBAL PROPERTY vorn_requires_${component})
  set(needs "")
  foreach(lib ${libraries})
    get_target_property(needed Vornstore::${lib} VORN_COMPONENT)
    if(NOT needed STREQUAL component)
      list(APPEND needs ${needed})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES needs)
  string(APPEND VORN_COMPONENT_NEEDS "set(_vorn_needs_${component} ${needs})\n")
endforeach()
set(VORN_COMPONENTS ${vorn_components})

configure_package_config_file(cmake/VornstoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VornstoreConfig.cmake INSTALL_DESTINATION ${vorn_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornstoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornstoreConfig.cmake
              ${PROJECT_BINARY_DIR}/VornstoreConfigVersion.cmake
        DESTINATION ${vorn_cmake_dir})

# The Debian package: cpack -G DEB in a build tree.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
set(CPACK_PACKAGE_NAME vornstore)
set(CPACK_PACKAGE_VENDOR "the Vornstore authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The keyed file engine, the text window library and the tag sort \
with their headers, CMake and pkg-config files, the programs vornadm, vorndemo, tagdemo and \
vorn, and their man pages. MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Vornstore authors")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Run-time dependencies from the programs and libraries themselves; building against the
# console's static library needs ncurses' development files too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libncurses-dev")
include(CPack)
