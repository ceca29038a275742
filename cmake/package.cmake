# The CMake package of the installed libraries: one export set per component, and a config that
# loads the components asked for together with the ones they need.
include(CMakePackageConfigHelpers)

get_property(vorn_components GLOBAL PROPERTY vorn_components)
list(REMOVE_DUPLICATES vorn_components)
set(vorn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vornstore)
set(VORN_COMPONENT_NEEDS "")
foreach(component ${vorn_components})
  install(EXPORT vornstore-${component} NAMESPACE Vornstore:: DESTINATION ${vorn_cmake_dir}
          FILE vornstore-${component}-targets.cmake COMPONENT development)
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
        DESTINATION ${vorn_cmake_dir} COMPONENT development)

# The Debian packages: tools/debian_packages.sh, or cpack -G DEB in a build tree. One package
# per install component, each with its own copyright, changelog and description:
#
#   component     package                 holds
#   runtime       libvornstore<soversion> the shared libraries (none in a static build)
#   development   libvornstore-dev        headers, static libraries or the .so links, the CMake
#                                         package, the pkg-config files, docs/engine.md
#   tools         vornstore               the programs, their man pages, vorn's completion and
#                                         the example layout (install rules without a
#                                         component land here)
#   python        python3-vornstore       the Python module and its type stub (when built)
#
# A new package is a new component: its install rules name it, it goes into
# vorn_debian_components below, and CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME, _DESCRIPTION,
# _PACKAGE_SECTION and CPACK_COMPONENT_<COMPONENT>_DEPENDS say what it is.
set(vorn_soversion ${PROJECT_VERSION_MAJOR})
set(vorn_debian_names runtime libvornstore${vorn_soversion} development libvornstore-dev
                      tools vornstore python python3-vornstore)
set(vorn_debian_components development tools)
if(BUILD_SHARED_LIBS)
  list(PREPEND vorn_debian_components runtime)
endif()
if(TARGET vornstore)
  list(APPEND vorn_debian_components python)
endif()

# Every package's /usr/share/doc/<package>: the licence as copyright, and the changelog,
# compressed as Debian keeps it (gzip -9n, the same bytes every time).
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND sh -c "gzip -9n < \"$0\" > \"$0.gz\"" ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(component ${vorn_debian_components})
  list(FIND vorn_debian_names ${component} at)
  math(EXPR at "${at} + 1")
  list(GET vorn_debian_names ${at} package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${doc} RENAME copyright COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc}
          COMPONENT ${component})
endforeach()
install(FILES docs/engine.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvornstore-dev
        COMPONENT development)
if(BUILD_SHARED_LIBS)
  # Debian would give each library a package of its own; these nine are one release, made and
  # used together, so they share one (the override says so to lintian).
  install(FILES cmake/debian/libvornstore.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME libvornstore${vorn_soversion} COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME vornstore)
# Each package's synopsis is the first line of its description below, none shared.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VENDOR "the Vornstore authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${vorn_debian_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vornstore authors <vornstore@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vornstore.example.org/")
# Stripped programs and libraries, their debug symbols in a -dbgsym package beside each (cpack
# strips what it takes the symbols from).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Run-time dependencies from the programs and libraries themselves, the packages' own
# libraries found in the run-time package; the shlibs file tells other packages about them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where cpack puts the run-time package's files is known only when it runs.
set(VORN_DEBIAN_LIBDIR ${CMAKE_INSTALL_LIBDIR})
configure_file(cmake/debian/cpack_options.cmake.in ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_TOOLS_DEPENDS ${vorn_debian_components})
list(REMOVE_ITEM CPACK_COMPONENT_TOOLS_DEPENDS tools development python)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS ${CPACK_COMPONENT_TOOLS_DEPENDS})
set(CPACK_COMPONENT_PYTHON_DEPENDS ${CPACK_COMPONENT_TOOLS_DEPENDS})
if(TARGET vornstore)
  # The module loads into the one Python version it was built for, as Debian's own do.
  string(REPLACE . ";" python_version ${VORN_PYTHON_VERSION})
  list(GET python_version 0 python_major)
  list(GET python_version 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${VORN_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next})")
endif()
# Building against the console's library needs ncurses' development files too.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libncurses-dev")
# Descriptions: the synopsis, then paragraphs with blank lines between (cpack indents them).
set(vorn_about "Vornstore keeps fixed-length records in keyed files, found by key
through a hashed index at the front of the same file, and works them from a
text terminal.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "keyed record files, text windows and a tag sort
${vorn_about}

This package holds the shared libraries: the keyed file engine, the text
window library, the tag sort and the file and console layers below them.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "keyed record files, text windows and a tag sort (development)
${vorn_about}

This package holds what a program built against the libraries needs: the
headers, the CMake package (find_package(Vornstore)), the pkg-config files
and the engine's API reference.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "keyed record files from the terminal and the shell
${vorn_about}

This package holds the maintenance utility vornadm, the course demonstration
vorndemo, the sort test tagdemo and vorn, the command-line tool for keyed
files (dump, load, CSV, JSON Lines and SQLite export), with their man pages.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "keyed record files from Python
${vorn_about}

This package holds the Python module vornstore for Python ${VORN_PYTHON_VERSION}: keyed
files opened in the style of the standard library's dbm, with the record
layouts of vorn, which give the fields as numbers and text.")
# The loader's cache is brought up to date through dpkg's trigger, as Debian's libraries do it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
include(CPack)
