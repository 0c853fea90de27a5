# Bounded libFuzzer run over the acknowledge parsers (needs clang); the
# regular build runs it, the sanitizer build (PELKAR_SANITIZE) does not.
if(PELKAR_SANITIZE)
  return()
endif()
find_program(KILNSET_CLANGXX clang++)
if(KILNSET_CLANGXX)
  add_test(NAME tool.fuzz_ack_parsers
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzzer.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  set_tests_properties(tool.fuzz_ack_parsers PROPERTIES TIMEOUT 900)
endif()
