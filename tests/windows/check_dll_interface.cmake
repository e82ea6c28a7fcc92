# Checks the tables of kestov.dll: exactly the five entry points exported
# under their undecorated names, and imports from system DLLs only (no
# compiler runtime DLL to ship beside it).
#   cmake -DOBJDUMP=<objdump or dumpbin> -DLIBRARY=<kestov.dll> -P check_dll_interface.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/dll_tables.cmake)
read_dll_tables(${OBJDUMP} ${LIBRARY} exports imports)

list(SORT exports)
set(expected DiagnoseEngineAndReport LogDiagnosticEvent SetThreadFriendlyName StartEngineDiagnostics
  StopEngineDiagnostics)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "kestov.dll exports [${exports}], expected [${expected}]")
endif()

set(system_dlls kernel32.dll advapi32.dll msvcrt.dll ucrtbase.dll)
foreach(dll ${imports})
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "kestov.dll imports ${dll}, not a system DLL")
  endif()
endforeach()
if(NOT "kernel32.dll" IN_LIST imports)
  message(FATAL_ERROR "kestov.dll imports [${imports}]: the import table was not read")
endif()
message(STATUS "kestov.dll exports ${exports}; imports ${imports}")
