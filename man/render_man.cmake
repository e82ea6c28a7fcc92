# A man page from its source: @VERSION@ becomes the version and @HELP@ the
# program's own --help text, so that the options listed cannot drift from
# the program's. The page is written gzip-compressed (as installed) when
# GZIP is given.
#   cmake -DIN=page.1.in -DOUT=page.1 -DVERSION=0.1.0 [-DPROGRAM="cmd|arg"] [-DGZIP=gzip] -P render_man.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${IN} page)
set(help "")
if(PROGRAM)
  string(REPLACE "|" ";" command "${PROGRAM}")
  execute_process(COMMAND ${command} --help RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
  endif()
  # Text for roff's no-fill block: backslashes and hyphens escaped, a line
  # that begins with a request character guarded.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(REGEX REPLACE "\n$" "" help "${help}")
endif()
string(REPLACE "@HELP@" "${help}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
if(GZIP)
  file(WRITE ${OUT}.plain "${page}")
  # -n: no name or time in the header, so that the page is the same each build.
  execute_process(COMMAND ${GZIP} -9nc ${OUT}.plain OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${OUT}")
  endif()
  file(REMOVE ${OUT}.plain)
else()
  file(WRITE ${OUT} "${page}")
endif()
