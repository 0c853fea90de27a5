# Stand-in test of a child of fork(): the simulation's locks, counters and
# threads of the parent do not hold the child up. Not in the thread
# sanitizer build: its child starts threads, which ThreadSanitizer does not
# support in a child of a process that has threads (it ends the child).
if(PELKAR_SANITIZE_THREAD)
  return()
endif()
find_package(GTest REQUIRED)
add_executable(test_fork_core ${CMAKE_CURRENT_LIST_DIR}/test_fork_core.cpp)
target_link_libraries(test_fork_core PRIVATE pelkarcore GTest::gtest_main)
add_test(NAME pelkarcore.fork COMMAND test_fork_core)
