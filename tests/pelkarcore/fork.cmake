# Stand-in test of a child of fork(): the simulation's locks, counters and
# threads of the parent do not hold the child up. Its child starts threads
# (its camera streams), so it runs in the main build only (README.md, "Fork
# cases outside the sanitizer passes").
if(PELKAR_SANITIZE OR PELKAR_SANITIZE_THREAD)
  return()
endif()
find_package(GTest REQUIRED)
add_executable(test_fork_core ${CMAKE_CURRENT_LIST_DIR}/test_fork_core.cpp)
target_link_libraries(test_fork_core PRIVATE pelkarcore GTest::gtest_main)
add_test(NAME pelkarcore.fork COMMAND test_fork_core)
