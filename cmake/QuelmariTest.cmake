find_program(QUELMARI_XVFB Xvfb)

# quelmari_add_test(<name> SOURCES ... [LIBS ...] [GUI] [WEB] [LABELS ...] [TIMEOUT s] [ENV k=v ...]
#                   [SITE <site library>])
#   One Qt Test executable registered with ctest, built against quelmari_test_site unless SITE
#   names another. Plain tests run on the offscreen platform;
#   GUI tests need a display (script/test starts Xvfb). Labels: unit or gui, plus any given.
#   QUELMARI_TEST_LABELS carries them into the test (comma-separated): the Linux stand-ins'
#   helper refuses a test without the "standins" label, which the macOS workflow leaves out.
function(quelmari_add_test name)
  cmake_parse_arguments(T "GUI;WEB" "TIMEOUT;SITE" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_SITE)
    set(T_SITE quelmari_test_site)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quelmari_test_support ${T_SITE} Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUELMARI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUELMARI_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUELMARI_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # A test that skipped anything exits 77 through report-skips: ctest lists it as skipped.
  set(run ${CMAKE_SOURCE_DIR}/script/lib/report-skips)
  if(T_GUI AND QUELMARI_XVFB)
    # Each GUI test on a display of its own: key presses and focus stay within the test.
    add_test(NAME ${name} COMMAND ${run} ${CMAKE_SOURCE_DIR}/script/lib/with-display $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${run} $<TARGET_FILE:${name}>)
  endif()

  set(env "HOME=${CMAKE_BINARY_DIR}/test-home" "LANG=C.UTF-8" "LC_ALL=C.UTF-8")
  if(APPLE)
    # Foundation's home: Qt finds Caches and Downloads through it, whatever HOME says.
    list(APPEND env "CFFIXED_USER_HOME=${CMAKE_BINARY_DIR}/test-home")
  endif()
  if(T_GUI)
    set(labels gui)
  else()
    set(labels unit)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(T_WEB)
    list(APPEND labels web)
    list(APPEND env "QTWEBENGINE_DISABLE_SANDBOX=1"
      "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --disable-component-update")
  endif()
  list(APPEND labels ${T_LABELS})
  list(JOIN labels "," joined)
  list(APPEND env "QUELMARI_TEST_LABELS=${joined}")
  list(APPEND env ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE 77)
endfunction()
