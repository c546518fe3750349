# Manual pages, made from the texts the programs already carry, so that they cannot drift:
#   vexlo(1)       from cli/README.md, which is written as a manual page (go-md2man);
#   vexlo-sim(1)   from vexlo-sim --help and --version (help2man);
#   vexlotester(1) from vexlotester --help and --version (help2man).
# They are built when both tools are found (Debian packages go-md2man and help2man), and
# installed compressed, as the Debian policy wants them.
find_program(GO_MD2MAN go-md2man)
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(CMAKE_CROSSCOMPILING OR NOT GO_MD2MAN OR NOT HELP2MAN OR NOT GZIP)
  message(STATUS "Manual pages: not built (needs go-md2man, help2man and gzip, and a native build)")
  return()
endif()

set(man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})
# The date on the pages: the build's, or SOURCE_DATE_EPOCH's for a reproducible package.
string(TIMESTAMP man_date "%Y-%m-%d" UTC)

# vexlo(1): the README's first heading becomes the page's title line.
add_custom_command(
  OUTPUT ${man_dir}/vexlo.1.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/cli/README.md -DOUT=${man_dir}/vexlo.md
          -DTITLE=VEXLO -DDATE=${man_date} -DSOURCE=vexlo\ ${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/ManTitle.cmake
  COMMAND ${GO_MD2MAN} -in ${man_dir}/vexlo.md -out ${man_dir}/vexlo.1
  COMMAND ${GZIP} -9nf ${man_dir}/vexlo.1
  DEPENDS ${CMAKE_SOURCE_DIR}/cli/README.md ${CMAKE_SOURCE_DIR}/cmake/ManTitle.cmake
  COMMENT "Manual page vexlo(1)"
  VERBATIM)

set(man_pages ${man_dir}/vexlo.1.gz)

# help2man runs the program; the window's --help needs no display. The page is named after the
# command: help2man would take the first word of --version's "Vexlo Tester 1.0.0.7" instead.
function(vexlo_help2man target name summary)
  add_custom_command(
    OUTPUT ${man_dir}/${name}.1.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${summary}
            --version-string=${name}\ ${PROJECT_VERSION}
            --include=${CMAKE_SOURCE_DIR}/packaging/${name}.h2m --output=${man_dir}/${name}.1
            $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${man_dir}/${name}.1
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/packaging/${name}.h2m
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  set(man_pages ${man_pages} ${man_dir}/${name}.1.gz PARENT_SCOPE)
endfunction()

vexlo_help2man(vexlo-sim vexlo-sim "serve a simulated Vexlo controller on a pseudo-terminal")
if(TARGET vexlotester)
  vexlo_help2man(vexlotester vexlotester "test and configure a Vexlo power-supply controller")
endif()

add_custom_target(man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
