# Checks the tables of kestov.dll: exactly the five entry points exported
# under their undecorated names, and imports from system DLLs only (no MinGW
# runtime DLL to ship beside it).
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<kestov.dll> -P check_dll_interface.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE tables RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()

# The name table: the lines "[ <n>] <name>" after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" names "${tables}")
string(REPLACE "\n" ";" lines "${names}")
set(exports)
foreach(line ${lines})
  if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exports)
set(expected DiagnoseEngineAndReport LogDiagnosticEvent SetThreadFriendlyName StartEngineDiagnostics
  StopEngineDiagnostics)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "kestov.dll exports [${exports}], expected [${expected}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${tables}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(TRANSFORM imports TOLOWER)
set(system_dlls kernel32.dll advapi32.dll msvcrt.dll ucrtbase.dll)
foreach(dll ${imports})
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    message(FATAL_ERROR "kestov.dll imports ${dll}, not a system DLL")
  endif()
endforeach()
message(STATUS "kestov.dll exports ${exports}; imports ${imports}")
