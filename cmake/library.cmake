# How a module declares what it builds. See the module CMakeLists.txt files for uses.

# vorn_library(<target> COMPONENT <component> NAMESPACE <namespace> SOURCES <file>...
#              HEADERS <file>... [REQUIRES <library>...] [PKGCONFIG_PRIVATE <package>...])
# An installed library: static or shared after BUILD_SHARED_LIBS, known as Vornstore::<target>
# inside this build and to find_package(Vornstore COMPONENTS <component>) outside it, with its
# headers under <includedir>/vornstore/<module>/ and a pkg-config file vornstore-<target>.
# Shared, it exports the C++ namespace named and nothing else (a linker version script).
# REQUIRES names the Vornstore libraries it links publicly (so also its pkg-config file and its
# component's needs), PKGCONFIG_PRIVATE the pkg-config packages it links privately itself.
function(vorn_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT;NAMESPACE"
                        "SOURCES;HEADERS;REQUIRES;PKGCONFIG_PRIVATE")
  if(NOT arg_COMPONENT OR NOT arg_NAMESPACE OR NOT arg_SOURCES)
    message(FATAL_ERROR "vorn_library(${target}): COMPONENT, NAMESPACE and SOURCES are required")
  endif()
  string(REPLACE _ - file_name "vornstore-${target}")
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)

  add_library(${target} ${arg_SOURCES})
  add_library(Vornstore::${target} ALIAS ${target})
  # The headers are C++20; a program built against them gets it too.
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vornstore>)
  foreach(lib ${arg_REQUIRES})
    target_link_libraries(${target} PUBLIC Vornstore::${lib})
  endforeach()
  set_target_properties(${target} PROPERTIES VORN_COMPONENT ${arg_COMPONENT}
    OUTPUT_NAME ${file_name} EXPORT_NAME ${target}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "${VORN_LIBRARY_RPATH}")

  if(BUILD_SHARED_LIBS)
    # Template instances and helpers outside the namespace stay inside the library.
    set(map ${PROJECT_BINARY_DIR}/exports/${target}.map)
    file(GENERATE OUTPUT ${map} CONTENT "VORNSTORE_${PROJECT_VERSION_MAJOR} {
  global:
    extern \"C++\" {
      ${arg_NAMESPACE}::*;
      \"typeinfo for ${arg_NAMESPACE}::*\";
      \"typeinfo name for ${arg_NAMESPACE}::*\";
      \"vtable for ${arg_NAMESPACE}::*\";
    };
  local:
    *;
};
")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()

  # Install components (the packages of cmake/package.cmake): the shared library itself is
  # run-time, everything a build against it needs is development.
  install(TARGETS ${target} EXPORT vornstore-${arg_COMPONENT}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                  NAMELINK_COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vornstore/${module}
          COMPONENT development)

  set(requires "")
  foreach(lib ${arg_REQUIRES})
    string(REPLACE _ - dep "vornstore-${lib}")
    list(APPEND requires ${dep})
  endforeach()
  list(JOIN requires " " requires)
  list(JOIN arg_PKGCONFIG_PRIVATE " " requires_private)
  file(RELATIVE_PATH pc_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/${file_name}.pc)
  file(GENERATE OUTPUT ${pc} CONTENT "prefix=\${pcfiledir}/${pc_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${file_name}
Description: ${PROJECT_DESCRIPTION}: ${target}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Requires.private: ${requires_private}
Cflags: -I\${includedir}/vornstore
Libs: -L\${libdir} -l${file_name}
")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

  set_property(GLOBAL APPEND PROPERTY vorn_components ${arg_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY vorn_requires_${arg_COMPONENT} ${arg_REQUIRES})
endfunction()

# vorn_add_tests(<folder>): the tests of a module, in tests/<folder>, when tests are built.
function(vorn_add_tests folder)
  if(BUILD_TESTING)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/${folder} ${PROJECT_BINARY_DIR}/tests/${folder})
  endif()
endfunction()

# vorn_discover_tests_in_both_modes(<target> [TEST_PREFIX <prefix>] [PROPERTIES <name> <value>...]
#                                   [<other gtest_discover_tests options>...])
# Tests that work on keyed files run twice: as users run them, with the files mapped, and once
# more on the system-call path (DOSIO_NOMAP=1), named with "nomap." in front.
function(vorn_discover_tests_in_both_modes target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX" "PROPERTIES")
  gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" ${arg_UNPARSED_ARGUMENTS}
                       PROPERTIES ENVIRONMENT DOSIO_NOMAP=0 ${arg_PROPERTIES})
  gtest_discover_tests(${target} TEST_PREFIX "nomap.${arg_TEST_PREFIX}" ${arg_UNPARSED_ARGUMENTS}
                       PROPERTIES ENVIRONMENT DOSIO_NOMAP=1 ${arg_PROPERTIES})
endfunction()
