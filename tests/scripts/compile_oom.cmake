# A text too large for memory fails to compile with "out of memory" and a
# failure status, not an abort: run under an allocation cap that a code
# array of about two million places passes.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
string(REPEAT "a1 = 87\n" 700000 text)
file(WRITE ${SCRATCH}/big.kiv "${text}print \"compiled\"\n")
execute_process(COMMAND ${KIV} -n big.kiv
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
  WORKING_DIRECTORY ${SCRATCH})
file(REMOVE_RECURSE ${SCRATCH})
if(NOT rc EQUAL 1 OR NOT "${out}${err}" MATCHES "out of memory" OR err MATCHES "Sanitizer:|terminate called"
   OR out MATCHES "compiled")
  message(FATAL_ERROR "status ${rc}\nout: ${out}\nerr: ${err}")
endif()
