# libdeflate as the imported target Libdeflate::Libdeflate: Debian's library (libdeflate-dev),
# for kestu-bench's comparison figure only (host tree). The decoder itself is zlib's.
if(TARGET Libdeflate::Libdeflate)
  return()
endif()

find_path(KESTU_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(KESTU_LIBDEFLATE_LIBRARY NAMES deflate)
if(NOT KESTU_LIBDEFLATE_INCLUDE_DIR OR NOT KESTU_LIBDEFLATE_LIBRARY)
  message(FATAL_ERROR "libdeflate not found (Debian: libdeflate-dev; tools/ensure-packages.sh installs it)")
endif()
add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED GLOBAL)
set_target_properties(Libdeflate::Libdeflate PROPERTIES
                      IMPORTED_LOCATION ${KESTU_LIBDEFLATE_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${KESTU_LIBDEFLATE_INCLUDE_DIR})
