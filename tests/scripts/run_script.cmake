# Runs one .kiv script through kiv and compares its output with the .out
# file beside it. The script runs in a fresh scratch directory of its own
# (SCRATCH, under the build tree), so that scripts that make files share
# nothing with each other and write nothing into the source tree. The
# script is copied there under its own name (so error locations name the
# file as written), together with its fixtures: every file of a folder
# <name>.d beside it. The directory is removed afterwards.
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME_WE)
if(NOT SCRATCH)
  message(FATAL_ERROR "run_script.cmake: SCRATCH (the scratch directory) is not set")
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(COPY ${SCRIPT} DESTINATION ${SCRATCH})
if(IS_DIRECTORY ${dir}/${name}.d)
  file(COPY ${dir}/${name}.d/ DESTINATION ${SCRATCH})
endif()
# FOLDERS (optional): comma-separated folders copied into the scratch
# directory whole, under their own names (the examples read data/ and lib/).
string(REPLACE "," ";" folders "${FOLDERS}")
foreach(folder IN LISTS folders)
  file(COPY ${folder} DESTINATION ${SCRATCH})
endforeach()
# COMPILE (optional): the compiler tool (kivcompile). The script is compiled
# in the scratch directory, and its compiled-code file takes the script's
# name there, so that kiv runs the file as it would run the script; what the
# compilation printed comes before the output of the run, as it does when
# kiv compiles the script itself. A script that does not compile is skipped.
set(compiled "")
if(COMPILE)
  execute_process(COMMAND ${COMPILE} ${name}.kiv ${name}.kvc
    OUTPUT_VARIABLE compiled ERROR_VARIABLE compile_err RESULT_VARIABLE compile_rc
    WORKING_DIRECTORY ${SCRATCH} INPUT_FILE /dev/null)
  if(compile_rc EQUAL 2)
    file(REMOVE_RECURSE ${SCRATCH})
    message("${name}.kiv does not compile: skipped")
    return()
  endif()
  if(NOT compile_rc EQUAL 0 OR compile_err MATCHES "Sanitizer|runtime error:")
    message(FATAL_ERROR "${name}.kiv: compiling failed (exit ${compile_rc})\n${compiled}\n${compile_err}")
  endif()
  file(RENAME ${SCRATCH}/${name}.kvc ${SCRATCH}/${name}.kiv)
endif()
# A <name>.in beside the script becomes its standard input; a <name>.pipe
# becomes it through a pipe, which has no position.
set(input /dev/null)
if(EXISTS ${dir}/${name}.in)
  set(input ${dir}/${name}.in)
endif()
set(feed)
if(EXISTS ${dir}/${name}.pipe)
  set(feed COMMAND cat ${dir}/${name}.pipe)
endif()
# ARGS_FILE (optional): a file whose blank-separated words become the
# script's arguments (the database tests read their server from it).
set(script_args)
if(ARGS_FILE)
  if(NOT EXISTS ${ARGS_FILE})
    message(FATAL_ERROR "run_script.cmake: ${ARGS_FILE} does not exist")
  endif()
  file(READ ${ARGS_FILE} script_args)
  string(STRIP "${script_args}" script_args)
  separate_arguments(script_args UNIX_COMMAND "${script_args}")
endif()
# A <name>.plainuser beside the script runs it without TMP and TEMP and,
# when the tests run as root, as the user nobody (uid 65534).
set(launcher)
if(EXISTS ${dir}/${name}.plainuser)
  set(launcher env -u TMP -u TEMP)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_program(SETPRIV setpriv)
  if(uid STREQUAL "0" AND SETPRIV)
    set(launcher ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups ${launcher})
  endif()
endif()
# A <name>.merged beside the script sends its standard error into the pipe
# of its output, so that the .out file holds the order of the two.
if(EXISTS ${dir}/${name}.merged)
  execute_process(${feed} COMMAND ${launcher} ${KIV} -n ${name}.kiv ${script_args}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc
    WORKING_DIRECTORY ${SCRATCH} INPUT_FILE ${input})
  set(err "${out}")
else()
  execute_process(${feed} COMMAND ${launcher} ${KIV} -n ${name}.kiv ${script_args}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    WORKING_DIRECTORY ${SCRATCH} INPUT_FILE ${input})
endif()
file(REMOVE_RECURSE ${SCRATCH})
set(out "${compiled}${out}")
file(READ ${dir}/${name}.out expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output of ${name}.kiv differs (exit ${rc})\n--- expected\n${expected}\n--- actual\n${out}\n--- stderr\n${err}")
endif()
# The exit code must match too: 0, or the number in a <name>.rc beside
# the script (a script that ends on an error exits 1).
set(expected_rc 0)
if(EXISTS ${dir}/${name}.rc)
  file(STRINGS ${dir}/${name}.rc expected_rc LIMIT_COUNT 1)
endif()
if(NOT rc STREQUAL expected_rc)
  message(FATAL_ERROR "${name}.kiv exited with ${rc}, expected ${expected_rc}\n--- stderr\n${err}")
endif()
# A sanitizer report (leak, use after free, undefined behaviour) fails the
# script even when its output is right.
# The failed allocations that a capped test asks for are no report.
string(REGEX REPLACE "==[0-9]+==WARNING: AddressSanitizer failed to allocate[^\n]*" "" reported "${err}")
if(reported MATCHES "Sanitizer|runtime error:")
  message(FATAL_ERROR "${name}.kiv: sanitizer report\n${err}")
endif()
