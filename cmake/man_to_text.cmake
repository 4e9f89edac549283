# Renders one manual page as plain text (no bold or underline by overstrike,
# no escape sequences) for a host without man: cmake -DGROFF=... -DPAGE=...
# -DTEXT=... -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_FILE ${TEXT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
