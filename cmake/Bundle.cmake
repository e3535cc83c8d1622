# Lays out "Quelmari Design.app" the same way on macOS and Linux:
#   Contents/MacOS/QuelmariDesign, Contents/Info.plist, Contents/Resources/web,
#   Contents/Helpers/quelmari-exchange (the apply script's swap) and quelmari-preflight (its
#   checks of the package and the staged bundle), plus
#   Contents/Resources/QuelmariDesign.icns on macOS and the stand-ins in Contents/Resources/bin
#   on Linux. Qt is deployed into Contents/Frameworks and Contents/PlugIns by script/package.
# A variant (the loopback build of the end-to-end test) is a second call with other site values.

set(QUELMARI_FABRIC_JS ${CMAKE_SOURCE_DIR}/node_modules/fabric/dist/index.min.js)

# A publisher key as 'quelmari-release keygen' prints it, or empty.
function(quelmari_check_update_key key what)
  if(NOT key STREQUAL "" AND NOT key MATCHES "^[A-Za-z0-9+/]+=?$")
    message(FATAL_ERROR "The ${what} is not base64 text: ${key}")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 0 AND NOT key_length EQUAL 44)
    message(FATAL_ERROR "The ${what} must be the 44 characters that 'quelmari-release keygen' prints")
  endif()
endfunction()

# quelmari_site_library(<name> <scheme> <host> <domain> [<update public key> [<next update public key>]])
function(quelmari_site_library name scheme host domain)
  set(update_key "${ARGV4}")
  set(update_next_key "${ARGV5}")
  quelmari_check_update_key("${update_key}" "update public key")
  quelmari_check_update_key("${update_next_key}" "next update public key")
  if(update_key STREQUAL "" AND NOT update_next_key STREQUAL "")
    message(FATAL_ERROR "A next update public key needs the current one beside it (QUELMARI_UPDATE_PUBLIC_KEY)")
  endif()
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/core/SiteConfig.cpp)
  target_compile_definitions(${name} PRIVATE
    QUELMARI_SITE_SCHEME="${scheme}" QUELMARI_SITE_HOST="${host}" QUELMARI_SITE_DOMAIN="${domain}"
    QUELMARI_SITE_UPDATE_KEY="${update_key}" QUELMARI_SITE_UPDATE_NEXT_KEY="${update_next_key}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE Qt6::Core)
endfunction()

# quelmari_site_loopback(<site library>): makes it a loopback build (SiteConfig::loopbackBuild):
# pages on 127.0.0.1 stay in the view and the engine keeps its debugging and flag variables.
# Only for the builds that tests and try-update make; a site library is a release one without it.
function(quelmari_site_loopback name)
  target_compile_definitions(${name} PRIVATE QUELMARI_SITE_LOOPBACK=1)
endfunction()

# quelmari_add_bundle(<target> OUTPUT_DIR <dir> [LOOPBACK] [SCHEME s] [HOST h] [DOMAIN d] [UPDATE_KEY k] [UPDATE_NEXT_KEY k]
#                     [START_LIMIT seconds])
#   The publisher's keys go with the website: the product website's bundle takes
#   QUELMARI_UPDATE_PUBLIC_KEY and QUELMARI_UPDATE_NEXT_PUBLIC_KEY, a variant with a host of its
#   own only the keys it is given.
#   START_LIMIT: how long an update waits for the new version to show that it started (120 s).
#   LOOPBACK: a loopback build (quelmari_site_loopback); only a variant with a host of its own.
function(quelmari_add_bundle target)
  cmake_parse_arguments(B "LOOPBACK" "OUTPUT_DIR;SCHEME;HOST;DOMAIN;UPDATE_KEY;UPDATE_NEXT_KEY;START_LIMIT" "" ${ARGN})
  if(NOT B_START_LIMIT)
    set(B_START_LIMIT 120)
  endif()
  if(NOT B_START_LIMIT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "START_LIMIT must be a number of seconds: ${B_START_LIMIT}")
  endif()
  if(B_LOOPBACK AND NOT B_HOST)
    message(FATAL_ERROR "${target}: the product website's bundle is never a loopback build")
  endif()
  if(NOT B_HOST AND NOT B_UPDATE_KEY)
    set(B_UPDATE_KEY "${QUELMARI_UPDATE_PUBLIC_KEY}")
    set(B_UPDATE_NEXT_KEY "${QUELMARI_UPDATE_NEXT_PUBLIC_KEY}")
  endif()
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

  quelmari_site_library(${target}_site ${B_SCHEME} ${B_HOST} ${B_DOMAIN} "${B_UPDATE_KEY}" "${B_UPDATE_NEXT_KEY}")
  target_compile_definitions(${target}_site PRIVATE QUELMARI_SITE_START_LIMIT=${B_START_LIMIT})
  if(B_LOOPBACK)
    quelmari_site_loopback(${target}_site)
  endif()
  set(bundle "${B_OUTPUT_DIR}/Quelmari Design.app")
  set(resources "${bundle}/Contents/Resources")

  # One layout on both platforms, laid out by hand: CMake's MACOSX_BUNDLE would name the bundle
  # after OUTPUT_NAME ("QuelmariDesign.app") and lay it out only on macOS.
  add_executable(${target} ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE quelmari_app quelmari_icon ${target}_site)
  # $<0:> keeps multi-config generators from adding a configuration folder inside the bundle.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME QuelmariDesign
    RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS$<0:>")
  # The bundle's folder stands in for the executable's when a test asks where it lies.
  set_target_properties(${target} PROPERTIES QUELMARI_BUNDLE_DIR "${bundle}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in "${bundle}/Contents/Info.plist" @ONLY)
  if(APPLE)
    # Room in the load commands for macdeployqt to rewrite the paths of Qt and libcrypto.
    target_link_options(${target} PRIVATE -Wl,-headerpad_max_install_names)
  endif()

  # Copied on every build so that an edited page or stand-in reaches the bundle.
  add_custom_target(${target}_resources ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "${resources}/web"
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/web "${resources}/web"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUELMARI_FABRIC_JS} "${resources}/web/fabric.min.js"
    VERBATIM)
  if(APPLE)
    add_dependencies(${target}_resources quelmari_icns)
    add_custom_command(TARGET ${target}_resources POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUELMARI_ICNS} "${resources}/QuelmariDesign.icns"
      VERBATIM)
  else()
    add_custom_command(TARGET ${target}_resources POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/platform/linux/bin "${resources}/bin"
      VERBATIM)
  endif()
  add_dependencies(${target} ${target}_resources)

  # The apply script's helpers, in Contents/Helpers as Apple places helper tools: the exchange
  # (copied beside the script) and the checks of the package and the staged bundle (run in place).
  foreach(helper quelmari_exchange quelmari_preflight)
    if(TARGET ${helper})
      add_dependencies(${target} ${helper})
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Helpers"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${helper}> "${bundle}/Contents/Helpers/"
        VERBATIM)
    endif()
  endforeach()
endfunction()
