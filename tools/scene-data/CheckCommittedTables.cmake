# Runs SceneDataMaker TABLES and SKY into a fresh folder: the generated
# tables must equal the committed sources byte for byte, the sky model the
# committed data/Sky/sm.sm within one stored unit with the same names.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
foreach(command TABLES SKY)
  execute_process(COMMAND "${MAKER}" ${command} "${ROOT}" "${OUT}" RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "SceneDataMaker ${command} failed (${made})")
  endif()
endforeach()
foreach(pair "SkyLikenessTable.cpp;scene/refine/SkyLikenessTable.cpp"
             "SkyColourPrior.cpp;operations/sky/SkyColourPrior.cpp")
  list(GET pair 0 made_file)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${made_file}" "${ROOT}/${committed}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${committed} differs from what SceneDataMaker TABLES makes")
  endif()
endforeach()
execute_process(COMMAND "${MAKER}" SAME-SKY "${OUT}/sm.sm" "${ROOT}/data/Sky/sm.sm" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "data/Sky/sm.sm differs from what SceneDataMaker SKY makes")
endif()
