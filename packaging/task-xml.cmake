# Makes the Task Scheduler task of the Windows zip from its template, at
# build time:
#   cmake -DIN=TEMPLATE -DOUT=FILE -DTOLVANE_VERSION=X.Y.Z -P task-xml.cmake
# As schtasks /create /xml takes it on Windows: UTF-16 LE with a byte order
# mark, CR LF line ends (wine's schtasks takes that too, but not UTF-8 with a
# mark). CMake's strings hold no NUL, so iconv writes the UTF-16.
file(READ "${IN}" text)
string(CONFIGURE "${text}" text @ONLY)
if(NOT text MATCHES "^[\t\n -~]*$")
  message(FATAL_ERROR "${IN}: the task's text must be printable ASCII")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${OUT}.utf8" "${bom}${text}")
execute_process(COMMAND iconv -f UTF-8 -t UTF-16LE "${OUT}.utf8" OUTPUT_FILE "${OUT}"
  RESULT_VARIABLE failed)
file(REMOVE "${OUT}.utf8")
if(failed)
  message(FATAL_ERROR "${IN}: iconv: ${failed}")
endif()
