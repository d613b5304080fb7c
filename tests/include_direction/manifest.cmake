# Two libraries, high linking low: low's source reaches up into high by a
# relative path, which the compiler's include roots would not stop.
set(ROOT "${CMAKE_CURRENT_LIST_DIR}")
set(LIBRARIES "low;high")
set(TARGETS "low;high")
set(HEADERS_low "${ROOT}/low/Low.h")
set(HEADERS_high "${ROOT}/high/High.h")
set(FILES_low "${ROOT}/low/Low.cpp;${ROOT}/low/Low.h")
set(ALLOWED_low "low")
set(FILES_high "${ROOT}/high/High.cpp;${ROOT}/high/High.h")
set(ALLOWED_high "high;low")
