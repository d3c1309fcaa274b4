# Fails when a file under engine/ includes a wizard header: the engine sits below the wizard.
#   cmake -DENGINE_DIR=<engine folder> -DSTAMP=<file touched on success> -P CheckEngineLayering.cmake
file(GLOB engine_files ${ENGINE_DIR}/*.h ${ENGINE_DIR}/*.cpp)
foreach(engine_file IN LISTS engine_files)
  file(STRINGS ${engine_file} wizard_includes REGEX "#[ \t]*include[ \t]*[\"<]wizard/")
  if(wizard_includes)
    message(FATAL_ERROR "${engine_file} includes a wizard header: ${wizard_includes}")
  endif()
endforeach()
file(TOUCH ${STAMP})
