# Stand-in test of a child of fork(): the simulation's locks, counters and
# threads of the parent do not hold the child up. Its child starts threads
# (its camera streams), which the sanitizer runtimes cannot have in a child
# of a process that has threads, so it runs in the main build only:
# - ThreadSanitizer does not support them (it ends the child);
# - AddressSanitizer (GCC 12's libasan) takes none of its own locks around
#   fork(), so a lock of its allocator that another thread of the parent held
#   at the fork stays held in the child, and a thread started there (which
#   allocates at its start from an empty cache) now and then waits on it for
#   ever inside the runtime (tests/module/test_lifetime_fork.py says more).
if(PELKAR_SANITIZE OR PELKAR_SANITIZE_THREAD)
  return()
endif()
find_package(GTest REQUIRED)
add_executable(test_fork_core ${CMAKE_CURRENT_LIST_DIR}/test_fork_core.cpp)
target_link_libraries(test_fork_core PRIVATE pelkarcore GTest::gtest_main)
add_test(NAME pelkarcore.fork COMMAND test_fork_core)
