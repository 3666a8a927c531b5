# The private PulseAudio server as a CTest fixture, for every test that records sound.
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/pulse_fixture.cmake)
#   set_tests_properties(my_test PROPERTIES ${QUILLBAY_PULSE_TEST_PROPERTIES}
#                        ENVIRONMENT "PULSE_SERVER=${QUILLBAY_PULSE_SERVER}")
#
# QUILLBAY_PULSE_TEST_PROPERTIES requires the fixture "quillbay_pulse" (started by the test
# "pulse_fixture_start", stopped by "pulse_fixture_stop") and takes the resource lock
# "quillbay_pulse", since everything played into the one sink is heard by every recording.
# QUILLBAY_PULSE_SERVER is the server address clients need in PULSE_SERVER;
# QUILLBAY_PULSE_FIXTURE_SCRIPT the script (its "say DIR TEXT" plays speech into the sink) and
# QUILLBAY_PULSE_FIXTURE_DIR its folder.
# The variables are set in every folder that includes this; the two tests are added once.
set(QUILLBAY_PULSE_FIXTURE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pulse-fixture.sh)
set(QUILLBAY_PULSE_FIXTURE_DIR ${PROJECT_BINARY_DIR}/test-fixtures/pulse)
set(QUILLBAY_PULSE_SERVER unix:${QUILLBAY_PULSE_FIXTURE_DIR}/native)
set(QUILLBAY_PULSE_TEST_PROPERTIES FIXTURES_REQUIRED quillbay_pulse RESOURCE_LOCK quillbay_pulse)

get_property(quillbay_pulse_fixture_added GLOBAL PROPERTY QUILLBAY_PULSE_FIXTURE_ADDED)
if(quillbay_pulse_fixture_added)
  return()
endif()
set_property(GLOBAL PROPERTY QUILLBAY_PULSE_FIXTURE_ADDED TRUE)

add_test(NAME pulse_fixture_start
  COMMAND ${QUILLBAY_PULSE_FIXTURE_SCRIPT} start ${QUILLBAY_PULSE_FIXTURE_DIR})
# The start waits up to 10 s for the server and up to a minute for its sink to settle.
set_tests_properties(pulse_fixture_start PROPERTIES FIXTURES_SETUP quillbay_pulse TIMEOUT 120)
add_test(NAME pulse_fixture_stop
  COMMAND ${QUILLBAY_PULSE_FIXTURE_SCRIPT} stop ${QUILLBAY_PULSE_FIXTURE_DIR})
set_tests_properties(pulse_fixture_stop PROPERTIES FIXTURES_CLEANUP quillbay_pulse TIMEOUT 30)
