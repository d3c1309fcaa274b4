# The payload step of a Windows tree: the 46 product files laid out as installed, their records
# and payload.rc, which setup.exe's resources include.
#
#   kestu_add_payload_records(NAME target PAYLOAD_DIR dir RECORDS_DIR dir PAYLOAD_TOOL exe RECORD_TOOL exe
#                             [FROM folder | STANDIN target COMMITTED file...] [ARCH name])
#
# Defines the custom target NAME that makes RECORDS_DIR/payload.rc. With FROM, the product's own
# files: they are taken at every build whatever their modification times (a file replaced by
# `cp -p`, `tar x` or `rsync -a` may carry an older time than the last build), and the records
# are made again exactly when the bytes of a file changed: kestu-payload rewrites a laid-out file
# and the digest list DIGESTS only when their contents change, and the records depend on that
# list. Without FROM, the stand-ins: built from the stand-in program and the committed files,
# which are ordinary dependencies.
# The tools leave unchanged files as they are (their time included), so payload.rc is marked new
# each time the records are made: setup.exe is linked again whenever its payload may have changed.
function(kestu_add_payload_records)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PAYLOAD_DIR;RECORDS_DIR;PAYLOAD_TOOL;RECORD_TOOL;FROM;STANDIN;ARCH"
                        "COMMITTED")
  set(payload_rc ${arg_RECORDS_DIR}/payload.rc)
  if(arg_FROM)
    set(digests ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}-product-files.sha256)
    add_custom_target(${arg_NAME}_product_files
      COMMAND ${arg_PAYLOAD_TOOL} --from ${arg_FROM} --out ${arg_PAYLOAD_DIR} --digests ${digests}
      BYPRODUCTS ${digests}
      COMMENT "Taking the product's files from ${arg_FROM}"
      VERBATIM)
    set(lay_out)
    set(inputs ${digests})
    set(kind "the product's files in ${arg_FROM}")
  else()
    set(lay_out COMMAND ${arg_PAYLOAD_TOOL} --standin $<TARGET_FILE:${arg_STANDIN}> --out ${arg_PAYLOAD_DIR})
    set(inputs ${arg_STANDIN} ${arg_COMMITTED})
    set(kind "the stand-ins")
  endif()
  add_custom_command(
    OUTPUT ${payload_rc}
    ${lay_out}
    COMMAND ${arg_RECORD_TOOL} make-all ${arg_PAYLOAD_DIR} ${arg_RECORDS_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${payload_rc}
    DEPENDS ${arg_PAYLOAD_TOOL} ${arg_RECORD_TOOL} ${inputs}
    COMMENT "Making the ${arg_ARCH} payload records from ${kind}"
    VERBATIM)
  add_custom_target(${arg_NAME} DEPENDS ${payload_rc})
  if(arg_FROM)
    add_dependencies(${arg_NAME} ${arg_NAME}_product_files)
  endif()
endfunction()
