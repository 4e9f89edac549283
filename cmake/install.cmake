# What `cmake --install` puts where, and the packages CPack makes of it: the
# two programs, the sample maker their pages' examples use, their manual
# pages, the README with the pages of docs/ beside it, the licence and the
# changelog. On POSIX the usual tree (bin/, share/man/man1/,
# share/doc/brelmoxa/ and its docs/) for a Debian package; on Windows one
# folder for a zip, with the manual pages as plain text, since Windows has no
# man.
include(GNUInstallDirs)

# Every page of docs/, which the README links to (a test holds this list to
# the folder).
set(DOCUMENTATION_PAGES
    development.md
    journal.md
    performance.md
    recovery.md
    reliability.md
    where-the-board-runs.md
    windows.md)

# The pages carry the one version of the build.
set(MANUAL_PAGES)
foreach(name brelmoxa boardcheck make_samples)
  configure_file(${CMAKE_SOURCE_DIR}/man/${name}.1.in ${CMAKE_BINARY_DIR}/man/${name}.1 @ONLY)
  list(APPEND MANUAL_PAGES ${CMAKE_BINARY_DIR}/man/${name}.1)
endforeach()

# Text files as the package holds them, made at build time from the tree.
function(package_text_file source target form)
  add_custom_command(OUTPUT ${target}
                     COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DTARGET=${target} -DFORM=${form}
                             -P ${CMAKE_SOURCE_DIR}/cmake/text_file.cmake
                     DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/text_file.cmake VERBATIM)
endfunction()

set(PROGRAMS brelmoxa boardcheck make_samples)
set(PACKAGE_FILES)
if(WIN32)
  install(TARGETS ${PROGRAMS} RUNTIME DESTINATION .)
  # Windows text: CR LF line ends, and a name its editors open.
  foreach(file README.md LICENSE CHANGELOG)
    if(file STREQUAL "README.md")
      set(name README.md)
    else()
      set(name ${file}.txt)
    endif()
    package_text_file(${CMAKE_SOURCE_DIR}/${file} ${CMAKE_BINARY_DIR}/package/${name} crlf)
    list(APPEND PACKAGE_FILES ${CMAKE_BINARY_DIR}/package/${name})
  endforeach()
  set(PACKAGE_DOCUMENTATION)
  foreach(page ${DOCUMENTATION_PAGES})
    package_text_file(${CMAKE_SOURCE_DIR}/docs/${page} ${CMAKE_BINARY_DIR}/package/docs/${page} crlf)
    list(APPEND PACKAGE_DOCUMENTATION ${CMAKE_BINARY_DIR}/package/docs/${page})
  endforeach()
  # The text pages are rendered on the build host; without groff there they
  # are left out rather than written wrong.
  find_program(GROFF_PROGRAM groff)
  if(GROFF_PROGRAM)
    foreach(page ${MANUAL_PAGES})
      get_filename_component(name ${page} NAME_WE)
      set(text ${CMAKE_BINARY_DIR}/man/${name}.lf.txt)
      add_custom_command(OUTPUT ${text}
                         COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_PROGRAM} -DPAGE=${page} -DTEXT=${text}
                                 -P ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                         DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake VERBATIM)
      package_text_file(${text} ${CMAKE_BINARY_DIR}/package/${name}.txt crlf)
      list(APPEND PACKAGE_FILES ${CMAKE_BINARY_DIR}/package/${name}.txt)
    endforeach()
  else()
    message(STATUS "groff not found: the zip will hold no text manual pages")
  endif()
  add_custom_target(package_files ALL DEPENDS ${PACKAGE_FILES} ${PACKAGE_DOCUMENTATION})
  install(FILES ${PACKAGE_FILES} DESTINATION .)
  install(FILES ${PACKAGE_DOCUMENTATION} DESTINATION docs)
else()
  install(TARGETS ${PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the package's) also drops the compilers' names, as
  # Debian's own packaging does: nothing reads them.
  foreach(program ${PROGRAMS})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                  endif()")
  endforeach()
  # Debian's way: pages and changelog compressed (no name or time in the
  # header, so the same tree gives the same bytes), the licence as the
  # copyright file.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  configure_file(${CMAKE_SOURCE_DIR}/CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog COPYONLY)
  set(COMPRESSED)
  foreach(file ${MANUAL_PAGES} ${CMAKE_BINARY_DIR}/package/changelog)
    add_custom_command(OUTPUT ${file}.gz COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${file} DEPENDS ${file} VERBATIM)
    list(APPEND COMPRESSED ${file}.gz)
  endforeach()
  set(COMPRESSED_PAGES ${COMPRESSED})
  list(FILTER COMPRESSED_PAGES INCLUDE REGEX "[.]1[.]gz$")
  set(changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
  set(copyright ${CMAKE_BINARY_DIR}/package/copyright)
  package_text_file(${CMAKE_SOURCE_DIR}/LICENSE ${copyright} copyright)
  add_custom_target(package_files ALL DEPENDS ${COMPRESSED} ${copyright})
  install(FILES ${COMPRESSED_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${changelog} ${copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(TRANSFORM DOCUMENTATION_PAGES PREPEND ${CMAKE_SOURCE_DIR}/docs/ OUTPUT_VARIABLE documentation)
  install(FILES ${documentation} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endif()

set(CPACK_PACKAGE_NAME brelmoxa)
set(CPACK_PACKAGE_VENDOR "BRELMOXA")
# One home for the maintainer: the package's field and the changelog's
# signature lines (scripts/package checks that they agree).
set(CPACK_PACKAGE_CONTACT "BRELMOXA developers <brelmoxa-devel@lists.brelmoxa.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Spitfire 3.x to Orvale 5.x BBS user conversion, and a board check")
set(CPACK_PACKAGE_DESCRIPTION
    "brelmoxa appends the users of a Spitfire 3.x BBS user file to an Orvale 5.x\nBBS user database, byte for byte, while the board may stay in use.\nboardcheck checks a board and previews a conversion; it only reads.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brelmoxa-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
