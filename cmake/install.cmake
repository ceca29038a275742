# Installs the three programs, the libraries with their public headers, and a package config so
# that another CMake project can use the engine with find_package(Vornstore).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vorn_libraries dosio cp437 console vorn_format vorn_adm vorn_demo windows ssort)
foreach(lib ${vorn_libraries})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${vorn_libraries} EXPORT VornstoreTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vornadm vorndemo tagdemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES dosio/dosio.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dosio)
install(FILES console/console.h console/keys.h console/screen.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/console)
install(FILES vorn/vorn.h vorn/format.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn)
install(FILES windows/windows.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/windows)
install(FILES ssort/sort.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ssort)

set(vorn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vornstore)
install(EXPORT VornstoreTargets NAMESPACE Vornstore:: DESTINATION ${vorn_cmake_dir})
configure_package_config_file(cmake/VornstoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VornstoreConfig.cmake INSTALL_DESTINATION ${vorn_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VornstoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VornstoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VornstoreConfigVersion.cmake
        DESTINATION ${vorn_cmake_dir})
