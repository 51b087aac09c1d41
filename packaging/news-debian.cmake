# Makes NEWS.Debian.gz (the news that apt-listchanges shows on an upgrade)
# from packaging/NEWS.Debian, with the maintainer put in:
#   cmake -DIN=NEWS.Debian -DOUT=NEWS.Debian.gz -DMAINTAINER="NAME <MAIL>" -P news-debian.cmake
# Compressed without a time stamp, so that builds are reproducible.
foreach(var IN ITEMS IN OUT MAINTAINER)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "news-debian.cmake: ${var} not given")
  endif()
endforeach()
configure_file("${IN}" "${OUT}.txt" @ONLY)
execute_process(COMMAND gzip -9nc "${OUT}.txt" OUTPUT_FILE "${OUT}" RESULT_VARIABLE failed)
file(REMOVE "${OUT}.txt")
if(failed)
  message(FATAL_ERROR "gzip ${OUT}.txt: ${failed}")
endif()
