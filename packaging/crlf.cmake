# A text file of the Windows zip with CR LF line ends, at build time:
#   cmake -DIN=FILE -DOUT=FILE -P crlf.cmake
# Lines that end in CR LF already keep one CR.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
