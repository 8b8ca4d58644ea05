# CPack runs this after it has staged the package's files and before it packs them: the
# executable inside the package is marked as a Debian package copy, the build tree's stays
# unmarked (the portable file).
set(mh_staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_MH_EXECUTABLE}")
if(NOT EXISTS "${mh_staged}")
  message(FATAL_ERROR "mark_packaged_executable: ${mh_staged} was not staged")
endif()
execute_process(COMMAND "${CPACK_MH_MARK_TOOL}" "${mh_staged}" deb RESULT_VARIABLE mh_result)
if(NOT mh_result EQUAL 0)
  message(FATAL_ERROR "mark_packaged_executable: marking ${mh_staged} failed")
endif()
