# Makes the build's package with CPack and checks what it holds: every file
# (symlinks with their targets) against EXPECTED, and for a Debian package its
# name, version, the dependencies that dpkg-shlibdeps found and the shlibs
# entry that packages built against libkestov.so.0 depend through.
#   cmake -DGENERATOR=DEB|ZIP -DCPACK=... -DBUILD_DIR=... -DCONFIG=... -DWORK=...
#         -DEXPECTED="a|b -> c|..." [-DDPKG_DEB=...] -P package_contents.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
split_arguments(EXPECTED)

file(REMOVE_RECURSE ${WORK})
run_command(ignored ${CPACK} -G ${GENERATOR} -C ${CONFIG} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK})

set(files)
if(GENERATOR STREQUAL "DEB")
  file(GLOB package ${WORK}/*.deb)
  run_command(listing ${DPKG_DEB} --contents ${package})
  # "-rw-r--r-- root/root 1234 2024-01-01 10:00 ./usr/lib/x -> y"
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES " \\./([^ ]+[^/])( -> [^ ]+)?$")
      list(APPEND files "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endforeach()

  run_command(fields ${DPKG_DEB} --field ${package} Package Version Depends)
  if(NOT fields MATCHES "Package: kestov\n" OR NOT fields MATCHES "Version: 0\\.1\\.0\n")
    message(FATAL_ERROR "package fields:\n${fields}")
  endif()
  foreach(dependency libc6 libstdc\\+\\+6)
    if(NOT fields MATCHES "Depends: [^\n]*${dependency}[ ,\n]")
      message(FATAL_ERROR "no dependency on ${dependency}:\n${fields}")
    endif()
  endforeach()
  run_command(shlibs ${DPKG_DEB} --info ${package} shlibs)
  if(NOT shlibs MATCHES "(^|\n)libkestov 0 kestov \\(>= 0\\.1\\.0\\)\n")
    message(FATAL_ERROR "shlibs of the package:\n${shlibs}")
  endif()
else()
  file(GLOB package ${WORK}/*.zip)
  run_command(listing ${CMAKE_COMMAND} -E tar tf ${package})
  # Paths under the one top folder the zip unpacks into.
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES "^kestov-0\\.1\\.0-win64/(.*[^/])$")
      list(APPEND files "${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "/$")
      message(FATAL_ERROR "${line} is outside the zip's folder kestov-0.1.0-win64/")
    endif()
  endforeach()
endif()

list(SORT files)
list(SORT EXPECTED)
if(NOT files STREQUAL EXPECTED)
  set(missing ${EXPECTED})
  list(REMOVE_ITEM missing ${files})
  set(extra ${files})
  list(REMOVE_ITEM extra ${EXPECTED})
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "${package}\nmissing:\n  ${missing}\nnot expected:\n  ${extra}")
endif()
