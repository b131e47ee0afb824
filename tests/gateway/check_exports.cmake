# The module defines exactly its two exports, and no host service of its
# own: every kx and kex symbol must come from the host that loads it.
#   cmake -DNM=<nm> -DMODULE=<libzelgate.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND defined "${name}")
endforeach()
list(SORT defined)
if(NOT defined STREQUAL "kexFunction;strcmpi")
  message(FATAL_ERROR "the module defines [${defined}], expected exactly [kexFunction;strcmpi]")
endif()
