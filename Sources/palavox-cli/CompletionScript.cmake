# Writes palavox's completion script for one shell: cmake -DPROGRAM=<palavox> -DSHELL=<shell>
# -DOUTPUT=<file> -P CompletionScript.cmake. Through a temporary file, so that a failed run
# leaves no half-written script that the build would take as up to date.
execute_process(
  COMMAND ${PROGRAM} --generate-completion-script ${SHELL}
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} --generate-completion-script ${SHELL} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
