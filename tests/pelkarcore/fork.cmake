# Stand-in test of a child of fork(): the simulation's locks, counters and
# threads of the parent do not hold the child up.
find_package(GTest REQUIRED)
add_executable(test_fork_core ${CMAKE_CURRENT_LIST_DIR}/test_fork_core.cpp)
target_link_libraries(test_fork_core PRIVATE pelkarcore GTest::gtest_main)
add_test(NAME pelkarcore.fork COMMAND test_fork_core)
