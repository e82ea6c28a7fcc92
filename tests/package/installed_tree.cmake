# A host maker's side of an installed Kestov, one step per test:
#   install       the build installed into PREFIX, as `cmake --install` does
#   find_package  the project in host/ configured against PREFIX, built, run
#   pkg_config    host/host.c compiled with the flags of `pkg-config kestov`, run
#   programs      the installed demo host captures and reports; the installed
#                 inspector reads the report; the installed monitor loads the
#                 library and says that no server of a given name runs
#   example       examples/host built with the flags of `pkg-config kestov`
#                 captures: it makes its folder, and a report is written there
#   no_test_hooks the installed libraries export no test entry point
#                 (ksv_test::) and read no test variable
#   cmake -DSTEP=<step> -DPREFIX=... -DWORK=... [...] -P installed_tree.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
split_arguments(EMULATOR)
set(host_source ${CMAKE_CURRENT_LIST_DIR}/host)

# The host built in WORK runs (a Windows one under the emulator); on Linux it
# records the library's soname, never the development symlink.
function(run_host)
  if(EXISTS ${WORK}/host.exe)
    run_command(ignored ${EMULATOR} ${WORK}/host.exe)
  else()
    run_command(ignored ${WORK}/host)
    if(READELF)
      run_command(dynamic ${READELF} -d ${WORK}/host)
      if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libkestov\\.so\\.0\\]")
        message(FATAL_ERROR "the host does not record libkestov.so.0:\n${dynamic}")
      endif()
    endif()
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run_command(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})

elseif(STEP STREQUAL "find_package")
  file(REMOVE_RECURSE ${WORK})
  set(arguments -S ${host_source} -B ${WORK} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG})
  if(TOOLCHAIN)
    list(APPEND arguments --toolchain ${TOOLCHAIN} -DKestov_DIR=${PREFIX}/${CMAKE_DIR})
  else()
    list(APPEND arguments -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX})
  endif()
  run_command(ignored ${CMAKE_COMMAND} ${arguments})
  # This tree's Kestov, not one installed on the machine.
  file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^Kestov_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found "${found}")
  if(NOT found STREQUAL "${PREFIX}/${CMAKE_DIR}")
    message(FATAL_ERROR "find_package(Kestov) took ${found}, not ${PREFIX}/${CMAKE_DIR}")
  endif()
  run_command(ignored ${CMAKE_COMMAND} --build ${WORK} --config ${CONFIG})
  run_host()

elseif(STEP STREQUAL "pkg_config")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  # Only this tree's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIB_DIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run_command(version ${PKG_CONFIG} --modversion kestov)
  if(NOT version STREQUAL "0.1.0\n")
    message(FATAL_ERROR "pkg-config gives version '${version}', the project is 0.1.0")
  endif()
  run_command(cflags ${PKG_CONFIG} --cflags kestov)
  run_command(libs ${PKG_CONFIG} --libs kestov)
  run_command(libdir ${PKG_CONFIG} --variable=libdir kestov)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  string(STRIP "${libdir}" libdir)
  run_command(ignored ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${cflags}
    ${host_source}/host.c -o ${WORK}/host ${libs} -Wl,-rpath,${libdir})
  run_host()

elseif(STEP STREQUAL "example")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIB_DIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run_command(flags ${PKG_CONFIG} --cflags --libs kestov)
  run_command(libdir ${PKG_CONFIG} --variable=libdir kestov)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  string(STRIP "${libdir}" libdir)
  run_command(ignored ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${EXAMPLE_SOURCE}
    -o ${WORK}/host ${flags} -pthread -Wl,-rpath,${libdir})
  set(ENV{TMP} ${WORK})
  run_command(output ${WORK}/host 1)
  # Whether or not the kernel could be traced here, the report file is made
  # once the folder exists: the capture took effect.
  file(GLOB reports ${WORK}/MarlowenKestov/Kestov_*.txt)
  list(LENGTH reports count)
  if(NOT count EQUAL 1 OR NOT output MATCHES "report is in ${WORK}/MarlowenKestov")
    message(FATAL_ERROR "the example host wrote ${count} reports in ${WORK}/MarlowenKestov:\n${output}")
  endif()

elseif(STEP STREQUAL "programs")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  # The installed demo host, run by name from PATH, runs from a copy of
  # itself in the user's data folder and writes its report there; nothing
  # goes beside the installed program.
  set(ENV{TMP} ${WORK})
  set(ENV{XDG_DATA_HOME} ${WORK}/data)
  set(ENV{PATH} "${PREFIX}/bin:$ENV{PATH}")
  run_command(output kestov-demo-host --seconds 0.5)
  string(REGEX MATCH "report: ([^\n]+)\n" ignored "${output}")
  set(report "${CMAKE_MATCH_1}")
  string(FIND "${report}" "${WORK}/data/kestov-demo-host/MarlowenKestov/Kestov_" at)
  if(NOT at EQUAL 0 OR NOT EXISTS "${report}")
    message(FATAL_ERROR "the installed demo host wrote no report in the user's folder:\n${output}")
  endif()
  if(EXISTS ${PREFIX}/bin/MarlowenKestov)
    message(FATAL_ERROR "the installed demo host made a folder beside itself")
  endif()
  if(EXISTS ${PREFIX}/bin/kestov-inspect)
    # 0: read cleanly; 1: read with problems that it lists.
    execute_process(COMMAND ${PREFIX}/bin/kestov-inspect ${report} RESULT_VARIABLE status
      OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status MATCHES "^[01]$")
      message(FATAL_ERROR "the installed kestov-inspect could not read ${report} (${status}):\n${output}")
    endif()
  endif()
  if(EXISTS ${PREFIX}/bin/kestov-monitor)
    # It loads the installed library, then finds no server of that name.
    string(RANDOM LENGTH 12 server)
    set(server "kestov-no-server-${server}")
    execute_process(COMMAND ${PREFIX}/bin/kestov-monitor -s ${server} --seconds 1 RESULT_VARIABLE status
      OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 1 OR NOT output MATCHES "no JACK server '${server}' is running")
      message(FATAL_ERROR "the installed kestov-monitor did not load the library and look for the server (${status}):\n${output}")
    endif()
  endif()

elseif(STEP STREQUAL "no_test_hooks")
  # What only the test build of the platform library may hold.
  set(test_variables KESTOV_KERNEL_SOURCE KESTOV_REGISTRY_MHZ)
  file(GLOB libraries ${PREFIX}/${LIB_DIR}/*.so.*.*.* ${PREFIX}/bin/*.dll)
  if(NOT libraries)
    message(FATAL_ERROR "no installed library in ${PREFIX}")
  endif()
  foreach(library ${libraries})
    foreach(variable ${test_variables})
      file(STRINGS ${library} found REGEX ${variable})
      if(found)
        message(FATAL_ERROR "${library} reads the test variable ${variable}")
      endif()
    endforeach()
    if(READELF)
      run_command(symbols ${READELF} --dyn-syms --wide ${library})
      string(REGEX MATCHALL "[^ \n]*ksv_test[^ \n]*" hooks "${symbols}")
      if(hooks)
        message(FATAL_ERROR "${library} exports test entry points: ${hooks}")
      endif()
    endif()
  endforeach()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
