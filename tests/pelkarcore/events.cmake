# Stand-in tests of the callback thread, camera events, plug-and-play events,
# feature stacks and the trace.
find_package(GTest REQUIRED)
add_executable(test_events_core ${CMAKE_CURRENT_LIST_DIR}/test_events_core.cpp)
target_link_libraries(test_events_core PRIVATE pelkarcore GTest::gtest_main)
target_include_directories(test_events_core PRIVATE ${PROJECT_SOURCE_DIR}/platform/pelkarcore/src)
add_test(NAME pelkarcore.events COMMAND test_events_core)
