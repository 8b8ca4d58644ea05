# The launcher flows run development gateways on this build's official ports (3000 and 3001),
# which cannot be chosen freely: the "dev-ports" lock keeps any two such cases from overlapping.
# Their screenshots are kept in the build tree.
foreach(flow launcher_states guard_routes signin web_process_crash dead_server history)
  if(TEST e2e_${flow})
    set_property(TEST e2e_${flow} APPEND PROPERTY RESOURCE_LOCK dev-ports)
    set_property(TEST e2e_${flow} APPEND PROPERTY ENVIRONMENT "MH_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
  endif()
endforeach()
