# The Custom Lua module, included by Classes/CMakeLists.txt after the core's
# libraries.
# The binding is generated from Custom.pkg and the fragments it pulls in
# from pkg/ (regenerated when any of them changes).
file(GLOB CUSTOM_PKG_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pkg/*.pkg)
set(CUSTOM_BINDING ${CMAKE_CURRENT_BINARY_DIR}/lua_Custom_gen.cpp)
# The generated opener is tolua_CustomBinding_open; tolua_Custom_open
# (LuaBindingGlue.cpp) calls it and then guards the class tables' events.
idle_tolua_generate(${CUSTOM_BINDING} CustomBinding ${CMAKE_CURRENT_LIST_DIR}/Custom.pkg ${CMAKE_CURRENT_LIST_DIR}
                    ${CUSTOM_PKG_FRAGMENTS})
target_sources(core_binding PRIVATE ${CUSTOM_BINDING})
# tolua++ writes a collector for every value type returned (the clipping
# rectangle's eng::Rect); the engine's binding registers those, not this one.
set_source_files_properties(${CUSTOM_BINDING} PROPERTIES COMPILE_OPTIONS -Wno-unused-function)
target_link_libraries(core_binding PUBLIC ${TOLUA_LIBRARY})

# The browser build links the module into the page; there is no luajit to
# load a Custom.so into.
if(IDLE_WEB)
  return()
endif()

# Custom.so in the build's lib/ folder, for require "Custom" in a stand-alone
# luajit. It holds the whole core (linked statically) but not LuaJIT: the
# interpreter exports the Lua API, and a second LuaJIT in the process would
# split the Lua state's world in two. So the Lua symbols stay undefined here
# and libluajit is filtered out of what the core's libraries bring along.
add_library(Custom MODULE ${CMAKE_CURRENT_LIST_DIR}/module/CustomModule.cpp)
set_target_properties(Custom PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_include_directories(Custom PRIVATE $<TARGET_PROPERTY:eng_script,INTERFACE_INCLUDE_DIRECTORIES>
                           $<TARGET_PROPERTY:eng_bind,INTERFACE_INCLUDE_DIRECTORIES>
                           ${LUAJIT_INCLUDE_DIRS})
set(CUSTOM_SO_EXCLUDE "^engine$|^idlecore$|^eng_|^core_|LUAJIT|luajit|tolua")
get_property(CUSTOM_ENGINE_LIBRARIES GLOBAL PROPERTY IDLE_ENGINE_LIBRARIES)
set(CUSTOM_ENGINE_FILES)
set(CUSTOM_ENGINE_DEPS)
foreach(lib ${CUSTOM_ENGINE_LIBRARIES})
  list(APPEND CUSTOM_ENGINE_FILES $<TARGET_FILE:${lib}>)
  list(APPEND CUSTOM_ENGINE_DEPS "$<FILTER:$<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>,EXCLUDE,${CUSTOM_SO_EXCLUDE}>")
endforeach()
# The core's libraries, top first, then the engine's.
get_property(CUSTOM_CORE_LIBRARIES GLOBAL PROPERTY IDLE_CORE_LIBRARIES)
set(CUSTOM_CORE_FILES)
foreach(lib ${CUSTOM_CORE_LIBRARIES})
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND CUSTOM_CORE_FILES $<TARGET_FILE:${lib}>)
  endif()
  list(APPEND CUSTOM_ENGINE_DEPS "$<FILTER:$<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>,EXCLUDE,${CUSTOM_SO_EXCLUDE}>")
endforeach()
target_link_libraries(Custom PRIVATE
  ${CUSTOM_CORE_FILES} ${CUSTOM_ENGINE_FILES} ${TOLUA_LIBRARY}
  ${CUSTOM_ENGINE_DEPS}
  # The core's symbols stay private to the module.
  -Wl,--exclude-libs,ALL)
add_dependencies(Custom ${CUSTOM_CORE_LIBRARIES} ${CUSTOM_ENGINE_LIBRARIES})
