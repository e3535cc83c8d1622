# Lays out "Quelmari Design.app" the same way on macOS and Linux:
#   Contents/MacOS/QuelmariDesign, Contents/Info.plist, Contents/Resources/{web,bin},
#   Contents/Helpers/quelmari-exchange
# A variant (the loopback build of the end-to-end test) is a second call with other site values.

set(QUELMARI_FABRIC_JS ${CMAKE_SOURCE_DIR}/node_modules/fabric/dist/index.min.js)

function(quelmari_site_library name scheme host domain)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/core/SiteConfig.cpp)
  target_compile_definitions(${name} PRIVATE
    QUELMARI_SITE_SCHEME="${scheme}" QUELMARI_SITE_HOST="${host}" QUELMARI_SITE_DOMAIN="${domain}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE Qt6::Core)
endfunction()

# quelmari_add_bundle(<target> OUTPUT_DIR <dir> [SCHEME s] [HOST h] [DOMAIN d])
function(quelmari_add_bundle target)
  cmake_parse_arguments(B "" "OUTPUT_DIR;SCHEME;HOST;DOMAIN" "" ${ARGN})
  if(NOT B_SCHEME)
    set(B_SCHEME https)
  endif()
  if(NOT B_HOST)
    set(B_HOST ${QUELMARI_WEBSITE_HOST})
  endif()
  if(NOT B_DOMAIN)
    set(B_DOMAIN ${QUELMARI_WEBSITE_DOMAIN})
  endif()
  if(NOT EXISTS ${QUELMARI_FABRIC_JS})
    message(FATAL_ERROR "fabric is not installed: run 'npm ci --omit=optional' in ${CMAKE_SOURCE_DIR}")
  endif()

  quelmari_site_library(${target}_site ${B_SCHEME} ${B_HOST} ${B_DOMAIN})
  set(bundle "${B_OUTPUT_DIR}/Quelmari Design.app")
  set(MACOSX_BUNDLE_EXECUTABLE_NAME QuelmariDesign)
  set(MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
  set(MACOSX_BUNDLE_GUI_IDENTIFIER "example.quelmari.design")
  set(MACOSX_BUNDLE_BUNDLE_NAME "Quelmari Design")

  add_executable(${target} ${CMAKE_SOURCE_DIR}/core/main.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE quelmari_delegate ${target}_site)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME QuelmariDesign)
  # The bundle's folder stands in for the executable's when a test asks where it lies.
  set_target_properties(${target} PROPERTIES QUELMARI_BUNDLE_DIR "${B_OUTPUT_DIR}/Quelmari Design.app")

  if(APPLE)
    set_target_properties(${target} PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/cmake/Info.plist.in
      RUNTIME_OUTPUT_DIRECTORY ${B_OUTPUT_DIR})
    set(resources "${bundle}/Contents/Resources")
  else()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in "${bundle}/Contents/Info.plist" @ONLY)
    set(resources "${bundle}/Contents/Resources")
  endif()

  # Copied on every build so that an edited page or stand-in reaches the bundle.
  add_custom_target(${target}_resources ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "${resources}/web"
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/web "${resources}/web"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUELMARI_FABRIC_JS} "${resources}/web/fabric.min.js"
    VERBATIM)
  if(NOT APPLE)
    add_custom_command(TARGET ${target}_resources POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/platform/linux/bin "${resources}/bin"
      VERBATIM)
  endif()
  add_dependencies(${target} ${target}_resources)

  # The apply script's exchange helper, in Contents/Helpers as Apple places helper tools.
  if(TARGET quelmari_exchange)
    if(APPLE)
      set(helpers "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/Helpers")
    else()
      set(helpers "${bundle}/Contents/Helpers")
    endif()
    add_dependencies(${target} quelmari_exchange)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${helpers}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quelmari_exchange> "${helpers}/"
      VERBATIM)
  endif()
endfunction()
