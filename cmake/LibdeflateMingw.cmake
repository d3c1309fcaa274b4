# libdeflate for the Windows builds: Debian's libdeflate 1.14 source, cross-built as a static
# library by tools/libdeflate-mingw.sh at configure time, when the prefix does not hold it yet.
# Defines the imported target Libdeflate::Libdeflate.
if(TARGET Libdeflate::Libdeflate)
  return()
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(_kestu_libdeflate_arch i686)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(_kestu_libdeflate_arch x86_64)
else()
  message(FATAL_ERROR "libdeflate: no mingw-w64 build for the processor '${CMAKE_SYSTEM_PROCESSOR}' (i686 or x86_64)")
endif()

set(KESTU_LIBDEFLATE_PREFIX "${CMAKE_BINARY_DIR}/deps/libdeflate" CACHE PATH
    "Where libdeflate's static library for this Windows build is installed (made when missing)")

# The script is a no-op when the prefix already holds this build; it runs when the prefix lacks
# the library or the script changed.
set(_kestu_libdeflate_script "${CMAKE_CURRENT_LIST_DIR}/../tools/libdeflate-mingw.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kestu_libdeflate_script}")
execute_process(COMMAND "${_kestu_libdeflate_script}" ${_kestu_libdeflate_arch} "${KESTU_LIBDEFLATE_PREFIX}"
                RESULT_VARIABLE _kestu_libdeflate_result)
if(NOT _kestu_libdeflate_result EQUAL 0
   OR NOT EXISTS "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a"
   OR NOT EXISTS "${KESTU_LIBDEFLATE_PREFIX}/include/libdeflate.h")
  message(FATAL_ERROR "libdeflate: tools/libdeflate-mingw.sh ${_kestu_libdeflate_arch} could not make "
                      "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a (${_kestu_libdeflate_result}); "
                      "it needs Debian's source package once (network) and the mingw-w64 compilers")
endif()

# GLOBAL: whichever folder includes this first, every other one sees the same target.
add_library(Libdeflate::Libdeflate STATIC IMPORTED GLOBAL)
set_target_properties(Libdeflate::Libdeflate PROPERTIES
  IMPORTED_LOCATION "${KESTU_LIBDEFLATE_PREFIX}/lib/libdeflate.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KESTU_LIBDEFLATE_PREFIX}/include")
unset(_kestu_libdeflate_arch)
unset(_kestu_libdeflate_script)
unset(_kestu_libdeflate_result)
