# A text too large for memory fails with "out of memory" and a failure
# status, not an abort. Run under an 8 MB allocation cap: 700,000 lines
# pass it with the code array itself, 170,000 lines only with the loop's
# decoded records at the first run.
foreach(lines 700000 170000)
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  string(REPEAT "a1 = 87\n" ${lines} text)
  file(WRITE ${SCRATCH}/big.kiv "${text}print \"compiled\"\n")
  execute_process(COMMAND ${KIV} -n big.kiv
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    WORKING_DIRECTORY ${SCRATCH})
  file(REMOVE_RECURSE ${SCRATCH})
  if(NOT rc EQUAL 1 OR NOT "${out}${err}" MATCHES "out of memory" OR err MATCHES "Sanitizer:|terminate called"
     OR out MATCHES "compiled")
    message(FATAL_ERROR "${lines} lines: status ${rc}\nout: ${out}\nerr: ${err}")
  endif()
endforeach()
