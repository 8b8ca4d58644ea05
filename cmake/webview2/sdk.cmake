# The WebView2 SDK for the Windows build: NuGet package Microsoft.Web.WebView2 at one pinned
# version, restored by the .NET SDK's ordinary client into a cache outside the repository (shared
# by every build and clone on the machine; a second restore finds it there and needs no network).
# Sets MH_WEBVIEW2_FOUND, and when found MH_WEBVIEW2_DIR (the package folder) and the imported
# library mh_webview2_sdk: the header, and the loader (WebView2LoaderStatic.lib made linkable
# for mingw, see prepare-loader.py) so the executable stays one file.
set(MH_WEBVIEW2_VERSION 1.0.2903.40)
if(DEFINED ENV{XDG_CACHE_HOME})
  set(mh_cache_home $ENV{XDG_CACHE_HOME})
else()
  set(mh_cache_home $ENV{HOME}/.cache)
endif()
set(MOONHARBOR_NUGET_CACHE ${mh_cache_home}/moonharbor/nuget CACHE PATH
    "NuGet packages folder of the Windows build's SDKs (outside the repository)")
set(MH_WEBVIEW2_DIR ${MOONHARBOR_NUGET_CACHE}/microsoft.web.webview2/${MH_WEBVIEW2_VERSION})
set(mh_webview2_header ${MH_WEBVIEW2_DIR}/build/native/include/WebView2.h)
set(mh_webview2_static ${MH_WEBVIEW2_DIR}/build/native/x64/WebView2LoaderStatic.lib)

set(MH_WEBVIEW2_FOUND OFF)
if(NOT EXISTS ${mh_webview2_header} OR NOT EXISTS ${mh_webview2_static})
  find_program(MH_DOTNET dotnet)
  if(NOT MH_DOTNET)
    message(STATUS "WebView2 window left out: no .NET SDK (dotnet) to restore the WebView2 SDK; the "
                   "executable shows the missing-runtime dialog instead")
    return()
  endif()
  set(mh_restore_dir ${CMAKE_BINARY_DIR}/webview2-restore)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/restore.csproj.in ${mh_restore_dir}/restore.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${MH_WEBVIEW2_VERSION} into ${MOONHARBOR_NUGET_CACHE}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${MH_DOTNET} restore ${mh_restore_dir}/restore.csproj --packages ${MOONHARBOR_NUGET_CACHE}
    RESULT_VARIABLE mh_restore_result
    OUTPUT_VARIABLE mh_restore_output
    ERROR_VARIABLE mh_restore_output)
  if(NOT mh_restore_result EQUAL 0 OR NOT EXISTS ${mh_webview2_header})
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${MH_WEBVIEW2_VERSION} failed:\n${mh_restore_output}")
  endif()
endif()
set(MH_WEBVIEW2_FOUND ON)

# The header includes "EventToken.h", which mingw-w64 ships in lower case.
set(mh_webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(WRITE ${mh_webview2_compat}/EventToken.h "#include <eventtoken.h>\n")

find_program(MH_PYTHON3 python3 REQUIRED)
set(mh_webview2_loader ${CMAKE_BINARY_DIR}/webview2-loader/libmh_webview2_loader.a)
set(mh_prepare_loader ${CMAKE_CURRENT_LIST_DIR}/prepare-loader.py)
add_custom_command(OUTPUT ${mh_webview2_loader}
  COMMAND ${MH_PYTHON3} ${mh_prepare_loader} --lib ${mh_webview2_static} --out ${mh_webview2_loader}
          --objcopy ${CMAKE_OBJCOPY} --ar ${CMAKE_AR}
  DEPENDS ${mh_webview2_static} ${mh_prepare_loader}
  COMMENT "Making the WebView2 loader linkable for mingw-w64"
  VERBATIM)
add_custom_target(mh_webview2_loader_lib DEPENDS ${mh_webview2_loader})
add_library(mh_webview2_sdk INTERFACE)
target_include_directories(mh_webview2_sdk SYSTEM INTERFACE ${MH_WEBVIEW2_DIR}/build/native/include ${mh_webview2_compat})
target_link_libraries(mh_webview2_sdk INTERFACE ${mh_webview2_loader} ole32 uuid advapi32 shlwapi)
add_dependencies(mh_webview2_sdk mh_webview2_loader_lib)
