# Import time (bench/import_time.py): an empty extension module per
# interpreter as the baseline, and the list of interpreters the module is
# built for (bench/interpreters.txt: "<version> <python executable>").
get_property(_import_tags GLOBAL PROPERTY PELKAR_PYTHON_TAGS)
set(_import_list "")
foreach(_tag ${_import_tags})
  get_property(_exe GLOBAL PROPERTY PELKAR_PYTHON_EXE_${_tag})
  get_property(_inc GLOBAL PROPERTY PELKAR_PYTHON_INCLUDE_${_tag})
  get_property(_suffix GLOBAL PROPERTY PELKAR_PYTHON_SUFFIX_${_tag})
  string(REPLACE "." "" _id ${_tag})
  add_library(_pelkar_empty_py${_id} MODULE ${CMAKE_CURRENT_LIST_DIR}/empty_module.c)
  target_include_directories(_pelkar_empty_py${_id} PRIVATE ${_inc})
  set_target_properties(_pelkar_empty_py${_id} PROPERTIES
    OUTPUT_NAME _pelkar_empty PREFIX "" SUFFIX ${_suffix}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/python/${_tag})
  string(APPEND _import_list "${_tag} ${_exe}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/bench/interpreters.txt "${_import_list}")
