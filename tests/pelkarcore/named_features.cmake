# Stand-in tests of the enumeration-feature classes and the named feature set.
find_package(GTest REQUIRED)
add_executable(test_named_features ${CMAKE_CURRENT_LIST_DIR}/test_named_features.cpp)
target_link_libraries(test_named_features PRIVATE pelkarcore GTest::gtest_main)
target_include_directories(test_named_features PRIVATE ${PROJECT_SOURCE_DIR}/platform/pelkarcore/src)
add_test(NAME pelkarcore.named_features COMMAND test_named_features)
