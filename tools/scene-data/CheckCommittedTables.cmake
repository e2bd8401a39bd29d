# Runs SceneDataMaker TABLES into a fresh folder and compares its output with
# the committed source byte for byte.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${MAKER}" TABLES "${ROOT}" "${OUT}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "SceneDataMaker TABLES failed (${made})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/SkyLikenessTable.cpp"
                        "${ROOT}/scene/refine/SkyLikenessTable.cpp" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "scene/refine/SkyLikenessTable.cpp differs from what SceneDataMaker TABLES makes")
endif()
