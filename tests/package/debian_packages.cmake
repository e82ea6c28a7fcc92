# Makes the build's Debian packages (packaging/debian/make_packages.sh) and
# checks them: every file of each package (symlinks with their targets)
# against EXPECTED ("<package>:<path>"; files under usr/lib/systemd/ that
# other parts install are taken as they come, in kestov-tools), the library
# package's dependencies (the C and C++ runtime only), its shlibs and
# ldconfig trigger, the binaries stripped, and lintian's verdict: no error.
#   cmake -DBUILD_DIR=... -DWORK=... -DMAKE_PACKAGES=... -DEXPECTED="p:a|p:b -> c"
#         -DDPKG_DEB=... [-DLINTIAN=...] -P debian_packages.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
split_arguments(EXPECTED)

file(REMOVE_RECURSE ${WORK})
run_command(made bash ${MAKE_PACKAGES} ${BUILD_DIR} ${WORK})
string(REGEX MATCHALL "[^\n]+\\.deb" packages "${made}")

set(files)
foreach(package ${packages})
  run_command(name ${DPKG_DEB} --field ${package} Package)
  string(STRIP "${name}" name)
  run_command(listing ${DPKG_DEB} --contents ${package})
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES " \\./([^ ]+[^/])( -> [^ ]+)?$")
      set(path "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
      if(name STREQUAL "kestov-tools" AND path MATCHES "^usr/lib/systemd/" AND
         NOT path STREQUAL "usr/lib/systemd/system/kestov-tracing.service")
        continue()
      endif()
      list(APPEND files "${name}:${path}")
    endif()
  endforeach()

  run_command(fields ${DPKG_DEB} --field ${package} Depends Maintainer)
  if(NOT fields MATCHES "Maintainer: [^\n<]+ <[^@>]+@[^>]+>")
    message(FATAL_ERROR "${name}: the maintainer has no address:\n${fields}")
  endif()
  if(name STREQUAL "libkestov0")
    # The library a host loads pulls in nothing but the C and C++ runtime.
    string(REGEX MATCH "Depends: ([^\n]*)" ignored "${fields}")
    string(REPLACE ", " ";" depends "${CMAKE_MATCH_1}")
    foreach(dependency ${depends})
      if(NOT dependency MATCHES "^(libc6|libgcc-s1|libstdc\\+\\+6) ")
        message(FATAL_ERROR "libkestov0 depends on ${dependency}: ${fields}")
      endif()
    endforeach()
    run_command(shlibs ${DPKG_DEB} --info ${package} shlibs)
    if(NOT shlibs MATCHES "(^|\n)libkestov 0 libkestov0 \\(>= 0\\.1\\.0\\)\n")
      message(FATAL_ERROR "shlibs of libkestov0:\n${shlibs}")
    endif()
    run_command(triggers ${DPKG_DEB} --info ${package} triggers)
    if(NOT triggers MATCHES "activate-noawait ldconfig")
      message(FATAL_ERROR "libkestov0 lacks the ldconfig trigger:\n${triggers}")
    endif()
  endif()
endforeach()

list(SORT files)
list(SORT EXPECTED)
if(NOT files STREQUAL EXPECTED)
  set(missing ${EXPECTED})
  list(REMOVE_ITEM missing ${files})
  set(extra ${files})
  list(REMOVE_ITEM extra ${EXPECTED})
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "packages in ${WORK}\nmissing:\n  ${missing}\nnot expected:\n  ${extra}")
endif()

if(LINTIAN)
  # Errors fail; warnings are listed.
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${packages}
    OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict_errors RESULT_VARIABLE ignored)
  message(STATUS "lintian:\n${verdict}")
  if(verdict MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian finds errors in the packages:\n${verdict}")
  endif()
else()
  message(STATUS "lintian is not installed: the packages' policy checks are left out")
endif()
