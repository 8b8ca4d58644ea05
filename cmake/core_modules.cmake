# The platform-neutral core, one static library per module (src/lib/<module>), and what each
# links: the one description that the host build (src/CMakeLists.txt) and the Windows cross build
# (src/platform/win32) both make the core from, each with its own way of adding a module.
#
# mh_core_module(<module> <links>...) declares a module in the order of the layers, bottom first:
# the modules (mh_<name>) and libraries it links, where `@name` is an outside library that each
# build names for itself, in its variable MH_LIB_<name>.
set(MH_CORE_MODULES)
macro(mh_core_module name)
  list(APPEND MH_CORE_MODULES ${name})
  set(MH_CORE_LINKS_${name} ${ARGN})
endmacro()

# Text rules (UTF-8, Unicode white space, ASCII case) at the bottom: it depends on nothing.
mh_core_module(text)
# The seams: the interfaces (files, processes, HTTP, URL opener, shell, log files, package marker)
# that the core speaks through and the backends under src/platform implement. Headers only.
mh_core_module(seams mh_text)
mh_core_module(runtime mh_seams mh_text)
mh_core_module(nav mh_runtime mh_seams mh_text)
mh_core_module(manifest mh_nav @brotli moonharbor_assets)
mh_core_module(update mh_runtime mh_seams mh_text mh_manifest @sodium @libzip)
mh_core_module(app mh_runtime mh_seams mh_nav mh_manifest mh_update)
mh_core_module(commands mh_runtime mh_seams mh_nav mh_manifest mh_update)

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
