# Self-update end to end: two more clients built from these sources, as 1.1.3 (the running copy)
# and 1.2.0 (the file the gateway offers), with a release key pair and a test certificate
# authority with the loopback certificate it signed, made inside the build tree. Nothing secret is committed: `minisign -G -W` and `openssl` make
# them the first time the clients are built.
#
# Included from tests/e2e/CMakeLists.txt, it adds the target `mh_e2e_update_clients`, a CTest
# fixture that builds them before e2e_self_update, and the TLS server library of the hostile-gateway
# test. Run as a script (cmake -P) it does the work of that target.
#
# The official origin is fixed at build time (the launcher trusts nothing else and the updater
# needs https), so the test gateway listens on a fixed loopback port rather than port 0. The port
# is derived from the build folder, so builds side by side do not share one.

set(MH_UPDATE_VERSIONS 1.1.3 1.2.0)

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(required MH_SOURCE_DIR MH_WORK_DIR MH_SERVER MH_GENERATOR)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "update.cmake: ${required} is not set")
    endif()
  endforeach()

  function(mh_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
      list(JOIN ARGN " " shown)
      message(FATAL_ERROR "failed (${result}): ${shown}\n${out}")
    endif()
  endfunction()

  # Release key pair, without a password so the test can sign unattended.
  # minisign drops leading zeros of the key id in the comment line (about one key in sixteen),
  # which shortens the setting: keep drawing until the key has the 152-character release form.
  set(keys ${MH_WORK_DIR}/keys)
  foreach(attempt RANGE 64)
    set(public_key "")
    if(EXISTS ${keys}/update.pub AND EXISTS ${keys}/update.sec)
      execute_process(COMMAND openssl base64 -A -in ${keys}/update.pub
                      OUTPUT_VARIABLE public_key OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    string(LENGTH "${public_key}" key_length)
    if(key_length EQUAL 152)
      break()
    endif()
    file(MAKE_DIRECTORY ${keys})
    file(REMOVE ${keys}/update.pub ${keys}/update.sec)
    mh_run(minisign -G -W -p ${keys}/update.pub -s ${keys}/update.sec)
  endforeach()

  # A test certificate authority, which the clients' HTTP client and web view trust, and the
  # certificate of the loopback names it signed, which the gateway serves. A second certificate
  # for the same names, signed by nobody the clients know, is what they must refuse.
  set(tls ${MH_WORK_DIR}/tls)
  if(NOT EXISTS ${tls}/ca.pem OR NOT EXISTS ${tls}/localhost.pem OR NOT EXISTS ${tls}/stranger.pem)
    file(MAKE_DIRECTORY ${tls})
    set(names "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1")
    mh_run(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
           -keyout ${tls}/ca.key -out ${tls}/ca.pem -subj "/CN=Moonharbor test authority")
    mh_run(openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
           -keyout ${tls}/localhost.key -out ${tls}/localhost.csr -subj /CN=localhost)
    file(WRITE ${tls}/localhost.ext "${names}\n")
    mh_run(openssl x509 -req -in ${tls}/localhost.csr -CA ${tls}/ca.pem -CAkey ${tls}/ca.key -CAcreateserial
           -days 3650 -extfile ${tls}/localhost.ext -out ${tls}/localhost.pem)
    mh_run(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
           -keyout ${tls}/stranger.key -out ${tls}/stranger.pem -subj /CN=localhost -addext ${names})
  endif()

  # The update setting is Base64 of the whole public-key file.
  execute_process(COMMAND openssl base64 -A -in ${keys}/update.pub
                  OUTPUT_VARIABLE public_key OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  string(LENGTH "${public_key}" key_length)
  if(NOT result EQUAL 0 OR NOT key_length EQUAL 152)
    message(FATAL_ERROR "update.cmake: ${keys}/update.pub is not a minisign public key")
  endif()

  foreach(version ${MH_UPDATE_VERSIONS})
    set(dir ${MH_WORK_DIR}/client-${version})
    set(settings
      -DMOONHARBOR_SERVERS=${MH_SERVER}
      -DMOONHARBOR_AUTOMATION=ON
      -DMOONHARBOR_VERSION=${version}
      -DMOONHARBOR_UPDATE_PUBKEY=${public_key}
      -DMOONHARBOR_TEST_CA_FILE=${tls}/ca.pem
      -DMH_UPDATE_VARIANT=ON)
    if(MH_BUILD_TYPE)
      list(APPEND settings -DCMAKE_BUILD_TYPE=${MH_BUILD_TYPE})
    endif()
    # Configure once per set of settings; later runs only build, and build incrementally.
    string(SHA256 stamp "${MH_GENERATOR};${settings}")
    set(stamp_file ${dir}/mh-settings.sha256)
    set(previous "")
    if(EXISTS ${stamp_file})
      file(READ ${stamp_file} previous)
    endif()
    if(NOT previous STREQUAL stamp OR NOT EXISTS ${dir}/CMakeCache.txt)
      message(STATUS "Configuring the ${version} test client")
      mh_run(${CMAKE_COMMAND} -S ${MH_SOURCE_DIR} -B ${dir} -G ${MH_GENERATOR} ${settings})
      file(WRITE ${stamp_file} "${stamp}")
    endif()
    message(STATUS "Building the ${version} test client and its Debian package")
    mh_run(${CMAKE_COMMAND} --build ${dir} --target moonharbor deb)
  endforeach()
  return()
endif()

# A test client's own configure passes through here again; it needs none of this.
if(MH_UPDATE_VARIANT)
  return()
endif()

string(SHA256 mh_update_port_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${mh_update_port_hash}" 0 4 mh_update_port_hash)
# Below the usual ephemeral range, where outgoing connections take their ports.
math(EXPR mh_update_port "0x${mh_update_port_hash} % 12000 + 20000")
set(MH_E2E_UPDATE_PORT ${mh_update_port} CACHE STRING "Loopback port of the self-update test gateway, built into its two clients")
set(mh_update_dir ${CMAKE_BINARY_DIR}/e2e-update)
set(mh_update_build_command ${CMAKE_COMMAND}
  -DMH_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  -DMH_WORK_DIR=${mh_update_dir}
  -DMH_SERVER=https://localhost:${MH_E2E_UPDATE_PORT}
  -DMH_GENERATOR=${CMAKE_GENERATOR}
  -DMH_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -P ${CMAKE_CURRENT_LIST_FILE})

add_custom_target(mh_e2e_update_clients COMMAND ${mh_update_build_command} USES_TERMINAL VERBATIM)

add_test(NAME e2e_self_update_clients COMMAND ${mh_update_build_command})
set_tests_properties(e2e_self_update_clients PROPERTIES
  LABELS e2e FIXTURES_SETUP mh_update_clients TIMEOUT 1200 RESOURCE_LOCK moonharbor_e2e)

# The package tests take the clients' Debian packages: the 1.1.3 one is the package copy.
foreach(flow self_update package package_update test_authority)
  if(TEST e2e_${flow})
    set_property(TEST e2e_${flow} APPEND PROPERTY FIXTURES_REQUIRED mh_update_clients)
    set_property(TEST e2e_${flow} APPEND PROPERTY ENVIRONMENT
      "MH_UPDATE_DIR=${mh_update_dir}" "MH_UPDATE_PORT=${MH_E2E_UPDATE_PORT}")
  endif()
endforeach()
if(TEST e2e_self_update)
  # Three runs of the client, two of them across a swap and a restart.
  set_tests_properties(e2e_self_update PROPERTIES TIMEOUT 600)
endif()

# The hostile-gateway test serves its own TLS answers with cpp-httplib.
if(TARGET update_hostile_gateway_test)
  pkg_check_modules(MH_UPDATE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(update_hostile_gateway_test PRIVATE PkgConfig::MH_UPDATE_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
