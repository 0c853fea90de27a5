# The frame benchmark: _pelkar's wrappers against stock SWIG 4.1 wrappers of
# the same library operations (bench/frame_calls.py), for one interpreter.
if(TARGET pelkarcore AND SWIG_EXECUTABLE)
  get_property(_tags GLOBAL PROPERTY PELKAR_PYTHON_TAGS)
  get_property(_outdir GLOBAL PROPERTY PELKAR_MODULE_OUTPUT_DIR)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE _tag OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _tag IN_LIST _tags)
    list(GET _tags -1 _tag)
  endif()
  if(_tag)
    get_property(_inc GLOBAL PROPERTY PELKAR_PYTHON_INCLUDE_${_tag})
    get_property(_suffix GLOBAL PROPERTY PELKAR_PYTHON_SUFFIX_${_tag})
    set(_gen ${CMAKE_CURRENT_BINARY_DIR}/stock)
    file(MAKE_DIRECTORY ${_gen})
    # Stock options, and stock options plus -threads (the interpreter lock
    # released around each call, as _pelkar must).
    foreach(_variant "pelkar_stock;" "pelkar_stock_threads;-threads")
      list(GET _variant 0 _name)
      list(LENGTH _variant _n)
      set(_opts "")
      if(_n GREATER 1)
        list(GET _variant 1 _opts)
      endif()
      add_custom_command(
        OUTPUT ${_gen}/${_name}_wrap.cxx
        COMMAND ${SWIG_EXECUTABLE} -c++ -python ${_opts} -module ${_name} -o ${_gen}/${_name}_wrap.cxx -outdir ${_gen}
                ${CMAKE_CURRENT_LIST_DIR}/stock.i
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/stock.i
        COMMENT "SWIG: generating the benchmark module ${_name}"
        VERBATIM)
      add_library(_${_name} MODULE ${_gen}/${_name}_wrap.cxx)
      target_include_directories(_${_name} PRIVATE ${_inc})
      target_link_libraries(_${_name} PRIVATE pelkarcore)
      target_compile_options(_${_name} PRIVATE -g0 -Wno-unused-function)
      set_target_properties(_${_name} PROPERTIES
        OUTPUT_NAME _${_name} PREFIX "" SUFFIX ${_suffix}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/python/${_tag}
        BUILD_RPATH $<TARGET_FILE_DIR:pelkarcore>)
    endforeach()
  endif()
endif()
