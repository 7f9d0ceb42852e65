# cmake -DNM=... -DCXXFILT=... -DOBJDUMP=... -DPROGRAM=<exe> -DMAP=<map>
#       -P writesymbolmap.cmake
# Writes the symbol map of a program (see symbolmap.cmake).
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
string(REGEX MATCH "\nImageBase[ \t]+([0-9a-fA-F]+)" base "${headers}")
if(NOT result EQUAL 0 OR base STREQUAL "")
  message(FATAL_ERROR "objdump found no image base in ${PROGRAM}")
endif()
set(base "${CMAKE_MATCH_1}")

execute_process(
  COMMAND ${NM} --defined-only --numeric-sort ${PROGRAM}
  COMMAND ${CXXFILT} --no-params
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm ${PROGRAM} failed: ${result}")
endif()
file(WRITE ${MAP} "${base} A __ImageBase\n${symbols}")
