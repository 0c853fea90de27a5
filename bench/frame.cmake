# The frame benchmark: _pelkar's wrappers against stock SWIG 4.1 wrappers of
# the same library operations (bench/frame_calls.py), for one interpreter.
# Both stock modules release the interpreter lock around each call
# (-threads), as _pelkar must; one unpacks arguments the fast way (SWIG's
# default, METH_O / positional arrays), the other with a tuple and
# PyArg_UnpackTuple (-nofastunpack), the calling convention of _pelkar.
if(TARGET pelkarcore AND SWIG_EXECUTABLE)
  get_property(_tags GLOBAL PROPERTY PELKAR_PYTHON_TAGS)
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
    function(pelkar_stock_module name)
      add_custom_command(
        OUTPUT ${_gen}/${name}_wrap.cxx
        COMMAND ${SWIG_EXECUTABLE} -c++ -python ${ARGN} -module ${name} -o ${_gen}/${name}_wrap.cxx -outdir ${_gen}
                ${CMAKE_CURRENT_LIST_DIR}/stock.i
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/stock.i
        COMMENT "SWIG: generating the benchmark module ${name}"
        VERBATIM)
      add_library(_${name} MODULE ${_gen}/${name}_wrap.cxx)
      target_include_directories(_${name} PRIVATE ${_inc})
      target_link_libraries(_${name} PRIVATE pelkarcore)
      target_compile_options(_${name} PRIVATE -g0 -Wno-unused-function)
      set_target_properties(_${name} PROPERTIES
        OUTPUT_NAME _${name} PREFIX "" SUFFIX ${_suffix}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/python/${_tag}
        BUILD_RPATH $<TARGET_FILE_DIR:pelkarcore>)
    endfunction()
    pelkar_stock_module(pelkar_stock_fast -threads)
    pelkar_stock_module(pelkar_stock_tuple -threads -nofastunpack)
  endif()
endif()
