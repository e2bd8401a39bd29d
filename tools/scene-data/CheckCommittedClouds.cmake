# Runs SceneDataMaker CLOUDS into a fresh folder and compares the pictures
# with the committed ones under data/ within 2 levels.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${MAKER}" CLOUDS "${ROOT}" "${OUT}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "SceneDataMaker CLOUDS failed (${made})")
endif()
execute_process(COMMAND "${MAKER}" SAME-CLOUDS "${OUT}" "${ROOT}/data" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the cloud pictures under data/ differ from what SceneDataMaker CLOUDS makes")
endif()
