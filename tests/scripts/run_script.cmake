# Runs one .kiv script through kiv from the script's own directory (so that
# error locations name the file as written) and compares its output with
# the .out file beside it.
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME_WE)
# A <name>.in beside the script becomes its standard input.
set(input /dev/null)
if(EXISTS ${dir}/${name}.in)
  set(input ${dir}/${name}.in)
endif()
execute_process(COMMAND ${KIV} -n ${name}.kiv
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
  WORKING_DIRECTORY ${dir} INPUT_FILE ${input})
file(READ ${dir}/${name}.out expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output of ${name}.kiv differs (exit ${rc})\n--- expected\n${expected}\n--- actual\n${out}\n--- stderr\n${err}")
endif()
# A sanitizer report (leak, use after free, undefined behaviour) fails the
# script even when its output is right.
if(err MATCHES "Sanitizer|runtime error:")
  message(FATAL_ERROR "${name}.kiv: sanitizer report\n${err}")
endif()
