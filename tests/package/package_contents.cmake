# Makes the build's zip (Windows) with CPack and checks what it holds: every
# file against EXPECTED, and the DLLs that its programs import. The Debian
# packages are checked by debian_packages.cmake.
#   cmake -DGENERATOR=ZIP -DCPACK=... -DBUILD_DIR=... -DCONFIG=... -DWORK=...
#         -DEXPECTED="a|b|..." [-DOBJDUMP=<objdump or dumpbin>] -P package_contents.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../windows/dll_tables.cmake)
split_arguments(EXPECTED)

# The package of the build's install under the package's prefix, made by
# cpack with the build's settings from a tree that `cmake --install` writes:
# cpack's own install step would first bring the build up to date, and
# relink programs that other tests are running.
file(REMOVE_RECURSE ${WORK})
run_command(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/tree --config ${CONFIG})
file(STRINGS ${BUILD_DIR}/CPackConfig.cmake prefix REGEX "^set\\(CPACK_PACKAGING_INSTALL_PREFIX ")
string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" prefix "${prefix}")
if(prefix STREQUAL "")
  set(prefix /)
endif()
# Called directly: the pair is one argument, which a function's arguments would split.
execute_process(COMMAND ${CPACK} -G ${GENERATOR} -C ${CONFIG} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}
    -D "CPACK_INSTALL_CMAKE_PROJECTS=" -D "CPACK_INSTALLED_DIRECTORIES=${WORK}/tree;${prefix}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()

set(files)
if(GENERATOR STREQUAL "ZIP")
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

  # Each program and library of the zip runs on a bare Windows: it imports
  # system DLLs and kestov.dll only, no compiler runtime DLL.
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${WORK}/unpacked)
  file(GLOB_RECURSE binaries ${WORK}/unpacked/*.exe ${WORK}/unpacked/*.dll)
  foreach(binary ${binaries})
    read_dll_tables(${OBJDUMP} ${binary} exports imports)
    foreach(dll ${imports})
      if(NOT dll MATCHES "^(kernel32|advapi32|msvcrt|ucrtbase|kestov)\\.dll$" AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "${binary} imports ${dll}, which a bare Windows does not have")
      endif()
    endforeach()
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
