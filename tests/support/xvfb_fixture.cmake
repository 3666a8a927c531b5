# A private Xvfb display for the tests that open windows.
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/xvfb_fixture.cmake)
#
# Two ways to use it:
# - One server per test (the window tests): run the test through
#     ${QUILLBAY_WITH_XVFB} COMMAND ARGS...
#   which starts Xvfb on a free display, sets DISPLAY, NO_AT_BRIDGE=1 and GDK_BACKEND=x11, runs
#   the command and stops the server.
# - One server shared by a group of tests (the end-to-end tests): add
#     set_tests_properties(my_test PROPERTIES ${QUILLBAY_XVFB_TEST_PROPERTIES})
#   which requires the fixture "quillbay_xvfb" (tests "xvfb_fixture_start"/"xvfb_fixture_stop");
#   the display (such as ":3") is then in the file ${QUILLBAY_XVFB_DISPLAY_FILE}. Set
#   NO_AT_BRIDGE=1 and GDK_BACKEND=x11 in the test's own environment.
#
# The target x_close_window (${QUILLBAY_X_CLOSE_WINDOW} TITLE) closes a window the way a
# window manager does (WM_DELETE_WINDOW), since no window manager runs under Xvfb.
# The variables are set in every including folder; the tests and the tool are made once.
set(QUILLBAY_XVFB_FIXTURE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/xvfb-fixture.sh)
set(QUILLBAY_WITH_XVFB ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)
set(QUILLBAY_XVFB_FIXTURE_DIR ${PROJECT_BINARY_DIR}/test-fixtures/xvfb)
set(QUILLBAY_XVFB_DISPLAY_FILE ${QUILLBAY_XVFB_FIXTURE_DIR}/display)
set(QUILLBAY_XVFB_TEST_PROPERTIES FIXTURES_REQUIRED quillbay_xvfb)
set(QUILLBAY_X_CLOSE_WINDOW $<TARGET_FILE:x_close_window>)
if(TARGET x_close_window)
  return()
endif()

add_test(NAME xvfb_fixture_start
  COMMAND ${QUILLBAY_XVFB_FIXTURE_SCRIPT} start ${QUILLBAY_XVFB_FIXTURE_DIR})
set_tests_properties(xvfb_fixture_start PROPERTIES FIXTURES_SETUP quillbay_xvfb TIMEOUT 30)
add_test(NAME xvfb_fixture_stop
  COMMAND ${QUILLBAY_XVFB_FIXTURE_SCRIPT} stop ${QUILLBAY_XVFB_FIXTURE_DIR})
set_tests_properties(xvfb_fixture_stop PROPERTIES FIXTURES_CLEANUP quillbay_xvfb TIMEOUT 30)

find_package(X11 REQUIRED)
add_executable(x_close_window ${CMAKE_CURRENT_LIST_DIR}/x-close-window.c)
target_link_libraries(x_close_window PRIVATE X11::X11)
