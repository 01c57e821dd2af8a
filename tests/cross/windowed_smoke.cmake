# The windowed cross-built program under an X server of its own (xvfb-run):
# it must open its window, run the disc to the frame limit and end cleanly.
#   cmake -DXVFB_RUN=... -DEMULATOR=... -DCROSS=... -DDISC=... -DOUT=... -P windowed_smoke.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${XVFB_RUN} -a ${EMULATOR} ${CROSS} --save-dir ${OUT} --disc ${DISC} --frames 3 --log 3
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(log "")
if(EXISTS ${OUT}/morvek.log)
  file(READ ${OUT}/morvek.log log)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the windowed run ended with ${rc}\n${out}${err}${log}")
endif()
foreach(line "\\[D main \\] window [0-9]+x[0-9]+" "\\[I main \\] reached frame limit 3")
  if(NOT log MATCHES "${line}")
    message(FATAL_ERROR "no line matching \"${line}\" in the log:\n${log}")
  endif()
endforeach()
