# Generated parts of the library: the enumeration-feature classes C<Name>
# (from module/enumerations/enums.txt) and the named feature set FeatureAccess
# (from module/featureaccess/members.txt). The same run writes the SWIG lists
# that the module's interface files include (PELKAR_NAMED_FEATURES_SWIG_DIR).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PELKAR_NAMED_FEATURES_DIR ${CMAKE_BINARY_DIR}/generated/named_features)
set(PELKAR_NAMED_FEATURES_SWIG_DIR ${PELKAR_NAMED_FEATURES_DIR}/swig
    CACHE INTERNAL "SWIG files generated from the enumeration and member lists")
set(_nf_enums ${PROJECT_SOURCE_DIR}/module/enumerations/enums.txt)
set(_nf_members ${PROJECT_SOURCE_DIR}/module/featureaccess/members.txt)
set(_nf_gen_enums ${PROJECT_SOURCE_DIR}/module/enumerations/gen_enumerations.py)
set(_nf_gen_members ${PROJECT_SOURCE_DIR}/module/featureaccess/gen_featureaccess.py)
# Shared by both generators.
set(_nf_gen_common ${PROJECT_SOURCE_DIR}/module/enumerations/gen_common.py)

set(_nf_enum_outputs
    ${PELKAR_NAMED_FEATURES_DIR}/include/pelkar/Enumerations.h
    ${PELKAR_NAMED_FEATURES_DIR}/include/pelkar/EnumerationFeatures.h
    ${PELKAR_NAMED_FEATURES_DIR}/src/EnumerationFeatures.cpp
    ${PELKAR_NAMED_FEATURES_SWIG_DIR}/enumeration_list.i)
set(_nf_member_outputs
    ${PELKAR_NAMED_FEATURES_DIR}/include/pelkar/FeatureAccess.h
    ${PELKAR_NAMED_FEATURES_DIR}/src/FeatureAccess.cpp
    ${PELKAR_NAMED_FEATURES_SWIG_DIR}/featureaccess_class.i)

add_custom_command(
    OUTPUT ${_nf_enum_outputs}
    COMMAND ${Python3_EXECUTABLE} ${_nf_gen_enums} ${_nf_enums}
            ${PELKAR_NAMED_FEATURES_DIR}/include ${PELKAR_NAMED_FEATURES_DIR}/src ${PELKAR_NAMED_FEATURES_SWIG_DIR}
    DEPENDS ${_nf_gen_enums} ${_nf_gen_common} ${_nf_enums}
    COMMENT "Generating the enumeration-feature classes"
    VERBATIM)
add_custom_command(
    OUTPUT ${_nf_member_outputs}
    COMMAND ${Python3_EXECUTABLE} ${_nf_gen_members} ${_nf_members} ${_nf_enums}
            ${PELKAR_NAMED_FEATURES_DIR}/include ${PELKAR_NAMED_FEATURES_DIR}/src ${PELKAR_NAMED_FEATURES_SWIG_DIR}
    DEPENDS ${_nf_gen_members} ${_nf_gen_common} ${_nf_members} ${_nf_enums}
    COMMENT "Generating the named feature set"
    VERBATIM)
# A target that others (the module's SWIG step) can depend on.
add_custom_target(pelkar_named_features DEPENDS ${_nf_enum_outputs} ${_nf_member_outputs})

target_sources(pelkarcore PRIVATE
    ${PELKAR_NAMED_FEATURES_DIR}/src/EnumerationFeatures.cpp
    ${PELKAR_NAMED_FEATURES_DIR}/src/FeatureAccess.cpp)
target_include_directories(pelkarcore
    PUBLIC $<BUILD_INTERFACE:${PELKAR_NAMED_FEATURES_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_dependencies(pelkarcore pelkar_named_features)
