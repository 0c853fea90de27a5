# C++ tests of the acquisition engine and the pixel work of the stand-in.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
add_executable(test_images_core ${CMAKE_CURRENT_LIST_DIR}/test_images_core.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/test_convert_equivalence.cpp)
target_include_directories(test_images_core PRIVATE ${PROJECT_SOURCE_DIR}/platform/pelkarcore/src)
target_link_libraries(test_images_core PRIVATE pelkarcore GTest::gtest_main Threads::Threads)
add_test(NAME pelkarcore.images COMMAND test_images_core)
set_tests_properties(pelkarcore.images PROPERTIES TIMEOUT 300)
