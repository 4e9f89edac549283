# Writes a text file in the form a package holds it, at build time:
#   cmake -DSOURCE=... -DTARGET=... -DFORM=crlf|copyright -P text_file.cmake
# crlf       every line ended with CR LF, for the Windows zip (Notepad and the
#            DOS editors an operator opens it with show a bare LF as one line)
# copyright  the Debian copyright file made from the licence, in the
#            machine-readable form: the licence's text is the paragraph's body
file(READ ${SOURCE} text)
if(FORM STREQUAL "crlf")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
elseif(FORM STREQUAL "copyright")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${text}")
  set(holder "${CMAKE_MATCH_1}")
  if(holder STREQUAL "")
    message(FATAL_ERROR "${SOURCE} holds no copyright line")
  endif()
  # The body of a field: each line indented by one space, an empty line as " .".
  string(REGEX REPLACE "\n+$" "" body "${text}")
  string(REPLACE "\n" "\n " body "${body}")
  string(REPLACE "\n \n" "\n .\n" body "${body}")
  string(REPLACE "\n \n" "\n .\n" body "${body}")
  set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: brelmoxa\n\n"
           "Files: *\n"
           "Copyright: ${holder}\n"
           "License: Expat\n"
           " ${body}\n")
  string(CONCAT text ${text})
else()
  message(FATAL_ERROR "unknown form: ${FORM}")
endif()
file(WRITE ${TARGET} "${text}")
