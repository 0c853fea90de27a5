# The probe program of the logging-binding tests; the tests copy it into
# directory layouts of their own at run time.
add_executable(kilnset_logprobe ${CMAKE_CURRENT_SOURCE_DIR}/loglib/probe.cpp)
target_link_libraries(kilnset_logprobe PRIVATE orvane_gvcp)
if(TARGET kilnset_loglibrary_test)
  target_compile_definitions(kilnset_loglibrary_test PRIVATE
    KILNSET_LOGPROBE="$<TARGET_FILE:kilnset_logprobe>")
  add_dependencies(kilnset_loglibrary_test kilnset_logprobe)
endif()
