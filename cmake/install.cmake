# What `cmake --install` puts where, and the packages CPack makes of it: the
# two programs and their manual pages. On POSIX the usual tree (bin/,
# share/man/man1/, share/doc/brelmoxa/) for a Debian package; on Windows one
# flat folder for a zip, with the manual pages as plain text, since Windows
# has no man.
include(GNUInstallDirs)

# The pages carry the one version of the build.
set(MANUAL_PAGES)
foreach(name brelmoxa boardcheck)
  configure_file(${CMAKE_SOURCE_DIR}/man/${name}.1.in ${CMAKE_BINARY_DIR}/man/${name}.1 @ONLY)
  list(APPEND MANUAL_PAGES ${CMAKE_BINARY_DIR}/man/${name}.1)
endforeach()

if(WIN32)
  install(TARGETS brelmoxa boardcheck RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  # The text pages are rendered on the build host; without groff there they
  # are left out rather than written wrong.
  find_program(GROFF_PROGRAM groff)
  if(GROFF_PROGRAM)
    foreach(page ${MANUAL_PAGES})
      get_filename_component(name ${page} NAME_WE)
      set(text ${CMAKE_BINARY_DIR}/man/${name}.txt)
      add_custom_command(OUTPUT ${text}
                         COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF_PROGRAM} -DPAGE=${page} -DTEXT=${text}
                                 -P ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
                         DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake VERBATIM)
      list(APPEND MANUAL_TEXTS ${text})
    endforeach()
    add_custom_target(manual_texts ALL DEPENDS ${MANUAL_TEXTS})
    install(FILES ${MANUAL_TEXTS} DESTINATION .)
  else()
    message(STATUS "groff not found: the zip will hold no text manual pages")
  endif()
else()
  install(TARGETS brelmoxa boardcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME brelmoxa)
set(CPACK_PACKAGE_VENDOR "BRELMOXA")
set(CPACK_PACKAGE_CONTACT "BRELMOXA developers <brelmoxa@localhost>")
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
endif()
include(CPack)
