# SPDX-License-Identifier: Apache-2.0
# Writes palavox's completion script for one shell: cmake -DPROGRAM=<palavox> -DSHELL=<shell>
# -DOUTPUT=<file> [-DEMULATOR=<command list>] -P CompletionScript.cmake (the emulator runs a
# palavox built for another machine). Through a temporary file, so that a failed run
# leaves no half-written script that the build would take as up to date.
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} --generate-completion-script ${SHELL}
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} --generate-completion-script ${SHELL} failed: ${status}")
endif()
# bash-completion sources the script and never runs it: the installed file goes without the "#!"
# line the program prints first.
if(SHELL STREQUAL "bash")
  file(READ ${OUTPUT}.part script)
  string(REGEX REPLACE "^#![^\n]*\n" "" script "${script}")
  file(WRITE ${OUTPUT}.part "${script}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
