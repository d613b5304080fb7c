# Generated Lua bindings: Debian's tolua++5.1 turns a package (.pkg) into
# C++ at build time, with our generator rules (lua_engine_types_tolua.lua).
# Included by engine/CMakeLists.txt; Classes/ uses idle_tolua_generate for
# the Custom module.
#
# Run as a script (cmake -P) it is the generator step itself: tolua++ exits
# with 0 even when it rejects a package, so its report is checked here and
# the output only replaces the old one when generation succeeded.

if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE ${OUT}.tmp)
  execute_process(COMMAND ${TOLUA} -L ${RULES} -n ${NAME} -o ${OUT}.tmp ${PKG}
                  WORKING_DIRECTORY ${WORKDIR}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR err MATCHES "\\*\\* tolua" OR out MATCHES "\\*\\* tolua" OR NOT EXISTS ${OUT}.tmp)
    file(REMOVE ${OUT}.tmp)
    message(FATAL_ERROR "tolua++ failed on ${PKG}:\n${out}${err}")
  endif()
  if(err)
    message("${err}")
  endif()
  file(RENAME ${OUT}.tmp ${OUT})
  return()
endif()

find_program(TOLUA_EXECUTABLE tolua++5.1 REQUIRED)
find_library(TOLUA_LIBRARY NAMES libtolua++5.1.a tolua++5.1 REQUIRED)
find_path(TOLUA_INCLUDE_DIR tolua++.h REQUIRED)

# idle_tolua_generate(OUT NAME PKG WORKDIR [DEPENDS...]): OUT (a .cpp) is
# generated from PKG, read in WORKDIR (where its $pfile paths start), with
# the opener tolua_NAME_open; it is regenerated when PKG, the rules or any
# further file listed changes.
function(idle_tolua_generate out name pkg workdir)
  set(rules ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lua_engine_types_tolua.lua)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DTOLUA=${TOLUA_EXECUTABLE} -DRULES=${rules} -DNAME=${name}
            -DOUT=${out} -DPKG=${pkg} -DWORKDIR=${workdir}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${pkg} ${rules} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${ARGN}
    COMMENT "tolua++: generating the ${name} binding"
    VERBATIM)
endfunction()

# idle_tolua_annotate(OUT NAME PKG WORKDIR [DEPENDS...]): OUT (a .lua file
# of Lua language-server annotations) written from tolua++'s own parse of
# PKG, through lua_annotations_tolua.lua; the C++ it writes beside is left
# in the current binary folder and not used.
function(idle_tolua_annotate out name pkg workdir)
  set(rules ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lua_engine_types_tolua.lua)
  set(annotate ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lua_annotations_tolua.lua)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}
    COMMAND ${CMAKE_COMMAND} -E env IDLE_TOLUA_RULES=${rules} IDLE_ANNOTATIONS_OUT=${out}
            ${TOLUA_EXECUTABLE} -L ${annotate} -n ${name} -o ${CMAKE_CURRENT_BINARY_DIR}/${name}_annotated.cpp ${pkg}
    # tolua++ exits with 0 even when it rejects a package: no file, no success
    COMMAND ${CMAKE_COMMAND} -E copy ${out} ${CMAKE_CURRENT_BINARY_DIR}/${name}_annotations.lua
    WORKING_DIRECTORY ${workdir}
    DEPENDS ${pkg} ${rules} ${annotate} ${ARGN}
    COMMENT "tolua++: annotations of the ${name} binding"
    VERBATIM)
endfunction()

# The engine types binding (Point, Size, Rect, RgbColor, Node, ...).
set(ENGINE_TYPES_BINDING ${CMAKE_CURRENT_BINARY_DIR}/lua_engine_types_gen.cpp)
idle_tolua_generate(${ENGINE_TYPES_BINDING} EngineTypes ${CMAKE_CURRENT_LIST_DIR}/lua_engine_types.pkg
                    ${CMAKE_CURRENT_LIST_DIR})
target_sources(eng_script PRIVATE ${ENGINE_TYPES_BINDING})
target_include_directories(eng_script PUBLIC ${TOLUA_INCLUDE_DIR})
target_link_libraries(eng_script PUBLIC ${TOLUA_LIBRARY})
