# Makes an installed manual page from its mdoc source in man/, at build time:
#   cmake -DIN=SOURCE -DOUT=FILE -DFORM=gz [-DNIGHTLY=PATH -DEXAMPLES=DIR -DLOG_DIR=DIR] -P man-page.cmake
#   cmake -DIN=SOURCE -DOUT=FILE -DFORM=windows -P man-page.cmake
# gz: the source with the nightly job's paths of this installation in place
# of the ones it names (those of the Debian package), compressed without a
# time stamp so that builds are reproducible.
# windows: rendered by mandoc for the Windows zip, with the register
# "windows" set to 1 (the pages say what the zip holds where that differs),
# as UTF-8 text that starts with a byte order mark and ends its lines in CR LF,
# so that Notepad shows the umlauts.
file(READ "${IN}" page)
if(FORM STREQUAL "gz")
  foreach(pair
      "/usr/bin/tolvane-nightly=${NIGHTLY}"
      "/usr/share/doc/tolvane/examples=${EXAMPLES}"
      "/var/log/tolvane=${LOG_DIR}")
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${pair}")
    if(NOT CMAKE_MATCH_2 STREQUAL "")
      string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" page "${page}")
    endif()
  endforeach()
  file(WRITE "${OUT}.src" "${page}")
  execute_process(COMMAND gzip -9nc "${OUT}.src" OUTPUT_FILE "${OUT}" RESULT_VARIABLE failed)
  file(REMOVE "${OUT}.src")
elseif(FORM STREQUAL "windows")
  file(WRITE "${OUT}.src" ".nr windows 1\n${page}")
  # col takes the bold and underlined letters apart in a UTF-8 locale only.
  execute_process(COMMAND mandoc -Tutf8 -Ios=Windows "${OUT}.src"
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 col -bx
    OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  file(REMOVE "${OUT}.src")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 bom)
  file(WRITE "${OUT}" "${bom}${text}")
else()
  message(FATAL_ERROR "FORM must be gz or windows")
endif()
if(failed)
  message(FATAL_ERROR "${IN}: ${failed}")
endif()
