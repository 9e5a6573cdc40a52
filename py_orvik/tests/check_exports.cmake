# cmake -DNM=... -DMODULE=... -P check_exports.cmake: fails unless MODULE
# defines exactly one dynamic symbol, PyInit__orvik_ext. Any other could bind
# another library's namesake in the process (another build of the module,
# say) in place of the module's own, or lend it ours.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE listed
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(STRIP "${listed}" listed)
string(REGEX REPLACE "\n" ";" symbols "${listed}")
list(LENGTH symbols count)
if(NOT count EQUAL 1 OR NOT listed MATCHES " T PyInit__orvik_ext$")
  message(FATAL_ERROR "${MODULE} exports ${count} symbols, not PyInit__orvik_ext alone:\n${listed}")
endif()
