# Build settings that the code reads, as one generated header.
file(MAKE_DIRECTORY ${MH_GENERATED_DIR}/moonharbor)
if(MOONHARBOR_AUTOMATION)
  set(MH_AUTOMATION_VALUE true)
else()
  set(MH_AUTOMATION_VALUE false)
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/build_settings.h.in ${MH_GENERATED_DIR}/moonharbor/build_settings.h @ONLY)
