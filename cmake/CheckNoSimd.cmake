# Fails when an object file holds an SSE, SSE2 or MMX instruction: the units
# of the processor check must run on the processors it refuses.
# cmake -DOBJDUMP=<objdump> -DOBJECTS=<a;b> -DEXPECT=<symbol> -P CheckNoSimd.cmake
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${object}")
  endif()
  string(APPEND all "${listing}")
  # Every SSE and MMX instruction names an %xmm or %mm register.
  string(REGEX MATCHALL "[^\n]*%x?mm[0-9][^\n]*" vector_lines "${listing}")
  if(vector_lines)
    list(JOIN vector_lines "\n" shown)
    message(FATAL_ERROR "${object} uses vector registers:\n${shown}")
  endif()
endforeach()
# The disassembly is of the code in question, not of an empty file.
foreach(symbol IN LISTS EXPECT)
  string(FIND "${all}" "<${symbol}>:" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no code for ${symbol} in ${OBJECTS}")
  endif()
endforeach()
message(STATUS "no vector instruction in ${OBJECTS}")
