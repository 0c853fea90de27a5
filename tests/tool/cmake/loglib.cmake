# The probe program of the logging-binding tests; the tests copy it into
# directory layouts of their own at run time.
add_executable(kilnset_logprobe ${CMAKE_CURRENT_SOURCE_DIR}/loglib/probe.cpp)
target_link_libraries(kilnset_logprobe PRIVATE orvane_gvcp)
if(TARGET kilnset_loglibrary_test)
  target_compile_definitions(kilnset_loglibrary_test PRIVATE
    KILNSET_LOGPROBE="$<TARGET_FILE:kilnset_logprobe>")
  add_dependencies(kilnset_loglibrary_test kilnset_logprobe)
endif()

# The logging library as vendors ship it: it needs a library of its own,
# libquillonsibling.so, which lies beside it and is found only through its
# RUNPATH. Both are built into one directory and the build tree's paths are
# written relative to the library, so that its RUNPATH is "$ORIGIN" alone.
# The tests copy both into layouts of their own.
if(TARGET quillon)
  set(KILNSET_LOGLIB_DIR ${CMAKE_CURRENT_BINARY_DIR}/loglib)
  add_library(kilnset_quillon_sibling SHARED ${CMAKE_CURRENT_SOURCE_DIR}/loglib/sibling.cpp)
  add_library(kilnset_quillon_needing SHARED
    ${PROJECT_SOURCE_DIR}/platform/quillon/src/quillon.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/loglib/needs_sibling.cpp)
  target_include_directories(kilnset_quillon_needing PRIVATE ${PROJECT_SOURCE_DIR}/platform/quillon/include)
  target_link_libraries(kilnset_quillon_needing PRIVATE kilnset_quillon_sibling Threads::Threads)
  target_link_options(kilnset_quillon_needing PRIVATE "LINKER:--enable-new-dtags")
  set_target_properties(kilnset_quillon_sibling PROPERTIES
    OUTPUT_NAME quillonsibling
    LIBRARY_OUTPUT_DIRECTORY ${KILNSET_LOGLIB_DIR})
  set_target_properties(kilnset_quillon_needing PROPERTIES
    OUTPUT_NAME quillonneeding
    CXX_VISIBILITY_PRESET hidden
    BUILD_RPATH_USE_ORIGIN ON
    LIBRARY_OUTPUT_DIRECTORY ${KILNSET_LOGLIB_DIR})
  foreach(test kilnset_loglibrary_test kilnset_elf_object_test)
    if(TARGET ${test})
      target_compile_definitions(${test} PRIVATE
        KILNSET_QUILLON_NEEDING="$<TARGET_FILE:kilnset_quillon_needing>"
        KILNSET_QUILLON_SIBLING="$<TARGET_FILE:kilnset_quillon_sibling>")
      add_dependencies(${test} kilnset_quillon_needing)
    endif()
  endforeach()
endif()
