# The layers of the code, kept by the build itself.
#
# quelmari_logic_library(<name> <sources>...): a static library of logic. Its sources include
# platform/LogicOnly.h last, so a widget or web-engine header reaching them fails to compile,
# and quelmari_check_logic_libraries() (called once at the end of the top-level file) refuses
# the configure when anything on its link line, directly or through another library, is Qt's
# GUI, Widgets or WebEngine.
set_property(GLOBAL PROPERTY QUELMARI_LOGIC_LIBRARIES "")

function(quelmari_logic_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QUELMARI_LOGIC_LIBRARIES ${name})
endfunction()

# Everything `target` links, through other targets' interface link libraries.
function(_quelmari_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "NOTFOUND$")
        # $<LINK_ONLY:x> and other wrappers name a target inside.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(quelmari_check_logic_libraries)
  get_property(libraries GLOBAL PROPERTY QUELMARI_LOGIC_LIBRARIES)
  foreach(library IN LISTS libraries)
    _quelmari_link_closure(${library} closure)
    foreach(link IN LISTS closure)
      if(link MATCHES "^Qt6?::(Gui|Widgets|WebEngine.*|Quick.*|Qml.*|Svg.*)$" OR link MATCHES "(^|[/ ])-framework +AppKit")
        message(FATAL_ERROR "Logic library ${library} links ${link}: logic shows nothing itself; "
          "move what needs it into a UI library (ui/, platform/gui/, workbench/) or behind an interface.")
      endif()
    endforeach()
  endforeach()
endfunction()
