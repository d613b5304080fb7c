# Compiles SRC and succeeds only when the compiler refuses it with MESSAGE.
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${INCLUDES} ${SRC}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SRC} compiled, but its declaration is wrong")
endif()
string(FIND "${err}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SRC} failed without \"${MESSAGE}\":\n${err}")
endif()
