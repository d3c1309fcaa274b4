# libdeflate with zlib's rules for codes and symbols (Debian's 1.14 source and
# tools/libdeflate-zlib-rules.patch), built as a static library by tools/libdeflate-build.sh at
# configure time when the prefix does not hold it yet: for the host, or cross-built for a Windows
# build. Defines the imported target Libdeflate::Libdeflate.
if(TARGET Libdeflate::Libdeflate)
  return()
endif()

if(NOT WIN32)
  set(_kestu_libdeflate_arch host)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(_kestu_libdeflate_arch i686)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_kestu_libdeflate_arch x86_64)
else()
  message(FATAL_ERROR "libdeflate: no mingw-w64 build for the processor '${CMAKE_SYSTEM_PROCESSOR}' (i686 or x86_64)")
endif()

set(KESTU_LIBDEFLATE_PREFIX "${CMAKE_BINARY_DIR}/deps/libdeflate" CACHE PATH
    "Where libdeflate's static library for this build is installed (made when missing)")

# The script is a no-op when the prefix already holds this build; it runs again when the prefix
# lacks the library, or the script or the patch changed.
set(_kestu_libdeflate_script "${CMAKE_CURRENT_LIST_DIR}/../tools/libdeflate-build.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kestu_libdeflate_script}"
             "${CMAKE_CURRENT_LIST_DIR}/../tools/libdeflate-zlib-rules.patch")
set(_kestu_libdeflate_env)
if(NOT WIN32)
  set(_kestu_libdeflate_env ${CMAKE_COMMAND} -E env KESTU_LIBDEFLATE_HOST_CC=${CMAKE_C_COMPILER}
      "KESTU_LIBDEFLATE_HOST_CFLAGS=${KESTU_LIBDEFLATE_HOST_CFLAGS}")
endif()
execute_process(COMMAND ${_kestu_libdeflate_env} "${_kestu_libdeflate_script}" ${_kestu_libdeflate_arch}
                        "${KESTU_LIBDEFLATE_PREFIX}"
                RESULT_VARIABLE _kestu_libdeflate_result)
if(NOT _kestu_libdeflate_result EQUAL 0
   OR NOT EXISTS "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a"
   OR NOT EXISTS "${KESTU_LIBDEFLATE_PREFIX}/include/libdeflate.h")
  message(FATAL_ERROR "libdeflate: tools/libdeflate-build.sh ${_kestu_libdeflate_arch} could not make "
                      "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a (${_kestu_libdeflate_result}); "
                      "it needs Debian's source package once (network), patch and the compilers")
endif()

# GLOBAL: whichever folder includes this first, every other one sees the same target.
add_library(Libdeflate::Libdeflate STATIC IMPORTED GLOBAL)
set_target_properties(Libdeflate::Libdeflate PROPERTIES
  IMPORTED_LOCATION "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KESTU_LIBDEFLATE_PREFIX}/include")
unset(_kestu_libdeflate_arch)
unset(_kestu_libdeflate_script)
unset(_kestu_libdeflate_env)
unset(_kestu_libdeflate_result)
