# Man pages, written in scdoc under docs/ and built into the build tree's man/ folder.
option(VORN_MAN "Build and install the man pages (needs scdoc)" ON)
if(VORN_MAN)
  find_program(SCDOC_EXECUTABLE scdoc)
  if(NOT SCDOC_EXECUTABLE)
    message(FATAL_ERROR "scdoc not found: install scdoc (or -DVORN_MAN=OFF)")
  endif()
endif()

# vorn_man_page(<name> <section>): docs/<name>.<section>.scd becomes man/<name>.<section>,
# built with the program and installed with it, compressed as Debian keeps man pages (gzip -9n:
# no name or time stamp inside, so the same page gives the same bytes).
function(vorn_man_page name section)
  if(NOT VORN_MAN)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/docs/${name}.${section}.scd)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && gzip -9n < \"$2\" > \"$2.gz\""
            ${SCDOC_EXECUTABLE} ${source} ${page}
    DEPENDS ${source} VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(GLOBAL APPEND PROPERTY vorn_man_pages ${page})
endfunction()
