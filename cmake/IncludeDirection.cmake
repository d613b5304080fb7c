# The direction of the layers, checked from the sources: every library of
# engine/ and Classes/ registers its headers with idle_layer_library(), a
# program may ask for the same check with idle_layer_check(); then
# idle_include_direction_test() (at the end of the top level, when every
# target exists) writes what each target may see and adds the CTest check
# include_direction, which fails when a file includes a header of a
# library its target does not link, directly or through what it links.
# The compiler already refuses such an include through the include roots;
# the check also catches relative paths ("../HotUpdate/...") that do not go
# through them.

function(idle_layer_library name)
  set_property(GLOBAL APPEND PROPERTY IDLE_LAYER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY IDLE_LAYER_HEADERS_${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY IDLE_LAYER_CHECKED ${name})
endfunction()

# idle_layer_check(target [FORBID lib...]): check the target's includes too;
# configuring fails when it links a FORBID library, directly or not.
function(idle_layer_check target)
  cmake_parse_arguments(ARG "" "" "FORBID" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY IDLE_LAYER_CHECKED ${target})
  set_property(GLOBAL PROPERTY IDLE_LAYER_FORBID_${target} ${ARG_FORBID})
endfunction()

# The registered libraries `target` links, itself included, into `out`.
function(_idle_layer_closure target out)
  get_property(libs GLOBAL PROPERTY IDLE_LAYER_LIBRARIES)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    list(FIND seen ${t} at)
    if(NOT at EQUAL -1)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      if(TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(allowed)
  foreach(t ${seen})
    list(FIND libs ${t} at)
    if(NOT at EQUAL -1)
      list(APPEND allowed ${t})
    endif()
  endforeach()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

function(idle_include_direction_test)
  get_property(libs GLOBAL PROPERTY IDLE_LAYER_LIBRARIES)
  get_property(checked GLOBAL PROPERTY IDLE_LAYER_CHECKED)
  list(REMOVE_DUPLICATES checked)
  set(manifest ${CMAKE_BINARY_DIR}/include_direction_manifest.cmake)
  set(text "# Written by cmake/IncludeDirection.cmake: what each target may include.\n")
  string(APPEND text "set(ROOT \"${PROJECT_SOURCE_DIR}\")\nset(LIBRARIES \"${libs}\")\nset(TARGETS \"${checked}\")\n")
  foreach(lib ${libs})
    get_property(headers GLOBAL PROPERTY IDLE_LAYER_HEADERS_${lib})
    string(APPEND text "set(HEADERS_${lib} \"${headers}\")\n")
  endforeach()
  foreach(t ${checked})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(files)
    foreach(s ${sources})
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${dir})
      string(FIND "${abs}" "${PROJECT_SOURCE_DIR}/" in_tree)
      string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_tree EQUAL 0 AND NOT in_build EQUAL 0)
        list(APPEND files ${abs})
      endif()
    endforeach()
    get_property(own GLOBAL PROPERTY IDLE_LAYER_HEADERS_${t})
    list(APPEND files ${own})
    _idle_layer_closure(${t} allowed)
    get_property(forbidden GLOBAL PROPERTY IDLE_LAYER_FORBID_${t})
    foreach(f ${forbidden})
      list(FIND allowed ${f} at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${t} links ${f}, which it must not (idle_layer_check)")
      endif()
    endforeach()
    string(APPEND text "set(FILES_${t} \"${files}\")\nset(ALLOWED_${t} \"${allowed}\")\n")
  endforeach()
  file(WRITE ${manifest} "${text}")
  add_test(NAME include_direction
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  set_tests_properties(include_direction PROPERTIES LABELS unit)
  # The check itself finds an include against the direction.
  add_test(NAME include_direction_finds_an_upward_include
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_SOURCE_DIR}/tests/include_direction/manifest.cmake
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  set_tests_properties(include_direction_finds_an_upward_include PROPERTIES LABELS unit
    PASS_REGULAR_EXPRESSION "low/Low.cpp includes high/High.h of high, which low does not link.*1 include"
    FAIL_REGULAR_EXPRESSION "high/High[.a-z]* includes")
endfunction()
