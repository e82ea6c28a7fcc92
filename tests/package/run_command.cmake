# run_command(<output variable> <command> [arg ...]): runs the command and
# ends the script with its output when it fails; the output is given back.
function(run_command result)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nfailed (${status}):\n${output}")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()

# Arguments given as one "|"-separated value (a list would not survive the
# test's command line), back as a list.
function(split_arguments variable)
  string(REPLACE "|" ";" list "${${variable}}")
  set(${variable} "${list}" PARENT_SCOPE)
endfunction()
