# Stand-in tests of the feature accessors, feature lists and feature tables.
find_package(GTest REQUIRED)
add_executable(test_generic_features ${CMAKE_CURRENT_LIST_DIR}/test_generic_features.cpp)
target_link_libraries(test_generic_features PRIVATE pelkarcore GTest::gtest_main)
target_include_directories(test_generic_features PRIVATE ${PROJECT_SOURCE_DIR}/platform/pelkarcore/src)
add_test(NAME pelkarcore.generic_features COMMAND test_generic_features)
