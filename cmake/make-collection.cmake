# Makes a collection of every exported function of a module with the command
# line, as a user would:
#   cmake [-DEMULATOR=RUNNER] -DPROGRAM=korvane -DMODULE=FILE -DOUTPUT=FILE.jsonl -P make-collection.cmake
# A module with some exports that get no signature is normal: the program
# then exits with 3 and has still written every line.
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --exports --module ${MODULE} --json --quiet
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 AND NOT status EQUAL 3)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "making a collection of ${MODULE} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
