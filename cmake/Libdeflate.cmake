# libdeflate, the whole-buffer decoder of payload records, as the imported target
# Libdeflate::Libdeflate. The host takes Debian's library (libdeflate-dev); the Windows builds
# take the mingw-w64 build of the same version.
if(TARGET Libdeflate::Libdeflate)
  return()
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/LibdeflateMingw.cmake)
else()
  find_path(KESTU_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(KESTU_LIBDEFLATE_LIBRARY NAMES deflate)
  if(NOT KESTU_LIBDEFLATE_INCLUDE_DIR OR NOT KESTU_LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate not found (Debian: libdeflate-dev; tools/ensure-packages.sh installs it)")
  endif()
  add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
                        IMPORTED_LOCATION ${KESTU_LIBDEFLATE_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${KESTU_LIBDEFLATE_INCLUDE_DIR})
endif()
