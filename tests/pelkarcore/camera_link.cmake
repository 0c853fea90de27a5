# Stand-in tests of the accessors' weak handle of their camera.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
add_executable(test_camera_link ${CMAKE_CURRENT_LIST_DIR}/test_camera_link.cpp)
target_link_libraries(test_camera_link PRIVATE pelkarcore GTest::gtest_main Threads::Threads)
target_include_directories(test_camera_link PRIVATE ${PROJECT_SOURCE_DIR}/platform/pelkarcore/src)
add_test(NAME pelkarcore.camera_link COMMAND test_camera_link)
