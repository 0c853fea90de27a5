# Image conversion of the stand-in against baselines (bench_convert, from
# bench/convert_native.cpp). OpenCV is an optional baseline: used when the
# build finds it, never required.
if(TARGET pelkarcore)
  add_executable(bench_convert ${CMAKE_CURRENT_LIST_DIR}/convert_native.cpp)
  target_link_libraries(bench_convert PRIVATE pelkarcore)
  find_package(OpenCV QUIET COMPONENTS core imgproc)
  if(OpenCV_FOUND)
    target_compile_definitions(bench_convert PRIVATE PELKAR_HAVE_OPENCV)
    target_include_directories(bench_convert SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(bench_convert PRIVATE ${OpenCV_LIBS})
  endif()
endif()
