# The platform-neutral core, one static library per module (src/lib/<module>), and what each
# links: the one description that the host build (src/CMakeLists.txt) and the Windows cross build
# (src/platform/win32) both make the core from, each with its own way of adding a module.
#
# MH_CORE_LINKS_<module> lists the modules (mh_<name>) and libraries the module links; `@name` is an
# outside library that each build names for itself, in its variable MH_LIB_<name>.
set(MH_CORE_MODULES text runtime nav manifest update app commands)
# Text rules (UTF-8, Unicode white space, ASCII case) at the bottom: it depends on nothing.
set(MH_CORE_LINKS_text)
set(MH_CORE_LINKS_runtime)
set(MH_CORE_LINKS_nav mh_runtime mh_text)
set(MH_CORE_LINKS_manifest mh_nav @brotli moonharbor_assets)
set(MH_CORE_LINKS_update mh_runtime mh_text mh_manifest @sodium @libzip)
set(MH_CORE_LINKS_app mh_runtime mh_nav mh_manifest mh_update)
set(MH_CORE_LINKS_commands mh_runtime mh_nav mh_manifest mh_update)

# Calls `add_module(<module> <links>...)` for every core module, each `@name` replaced by the
# caller's MH_LIB_<name>.
function(mh_add_core_modules add_module)
  foreach(module ${MH_CORE_MODULES})
    set(links)
    foreach(link ${MH_CORE_LINKS_${module}})
      if(link MATCHES "^@(.+)$")
        if(NOT DEFINED MH_LIB_${CMAKE_MATCH_1})
          message(FATAL_ERROR "core module ${module}: this build names no library for @${CMAKE_MATCH_1}")
        endif()
        list(APPEND links ${MH_LIB_${CMAKE_MATCH_1}})
      else()
        list(APPEND links ${link})
      endif()
    endforeach()
    cmake_language(CALL ${add_module} ${module} ${links})
  endforeach()
endfunction()
