# Image acquisition: the native loop that bench/images_fps.py compares Python with.
if(TARGET pelkarcore)
  find_package(Threads REQUIRED)
  add_executable(bench_images_native ${CMAKE_CURRENT_LIST_DIR}/images_native.cpp)
  target_link_libraries(bench_images_native PRIVATE pelkarcore Threads::Threads)
endif()
