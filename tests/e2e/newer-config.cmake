# The records of a newer release for the e2e scenario "newerconfig": the same payload but for
# its default KestuConfig.ini, whose update address differs by one line, as a new release may
# bring. Writes OUT/KestuConfig.ini, its record OUT/KestuConfigini and OUT/payload.rc, the
# records' resource script with that one record replaced.
#   cmake -DPAYLOAD_DIR=dir -DRECORDS_DIR=dir -DRECORD_TOOL=exe -DOUT=dir -P newer-config.cmake
# sed, not file(READ): CMake's reading drops the file's carriage returns.
set(line "DownUrl1=http://www.muzhou.example/download/kestu/update/")
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND sed "s|^${line}|&1.2.4/|" ${PAYLOAD_DIR}/KestuConfig.ini
                OUTPUT_FILE ${OUT}/KestuConfig.ini RESULT_VARIABLE edited)
execute_process(COMMAND grep -q "^${line}1.2.4/" ${OUT}/KestuConfig.ini RESULT_VARIABLE found)
if(NOT edited EQUAL 0 OR NOT found EQUAL 0)
  message(FATAL_ERROR "${PAYLOAD_DIR}/KestuConfig.ini has no line ${line}")
endif()
execute_process(COMMAND ${RECORD_TOOL} make ${OUT}/KestuConfig.ini ${OUT}/KestuConfigini RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "${RECORD_TOOL} could not make the record of ${OUT}/KestuConfig.ini")
endif()
file(READ ${RECORDS_DIR}/payload.rc script)
string(REPLACE "\"${RECORDS_DIR}/KestuConfigini\"" "\"${OUT}/KestuConfigini\"" replaced "${script}")
if(replaced STREQUAL script)
  message(FATAL_ERROR "${RECORDS_DIR}/payload.rc names no ${RECORDS_DIR}/KestuConfigini")
endif()
file(WRITE ${OUT}/payload.rc "${replaced}")
