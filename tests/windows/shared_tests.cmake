# The host's native tests of the core that hold for Windows as they stand, built for Windows too,
# as <module>/<name> with the module library each links. The rest need libraries that the
# Windows build lacks (libcurl, the minisign program that signs their fixtures), POSIX calls, or
# Linux's own platform rules (entry key prefix, ELF executables, the package-manager hand-off).
set(MH_SHARED_NATIVE_TESTS
  text/utf8_test:mh_text
  text/white_space_test:mh_text
  text/ascii_test:mh_text
  runtime/log_test:mh_runtime
  nav/url_text_test:mh_nav
  nav/guard_test:mh_nav
  nav/launcher_origin_test:mh_nav
  nav/user_activation_test:mh_nav
  update/semver_test:mh_update
  update/progress_test:mh_update
  update/side_file_test:mh_update
  app/setup_test:mh_app
  app/downloads_test:mh_app
  app/window_title_test:mh_app
  update/address_test:mh_update
  update/installer_format_test:mh_update
  update/update_manifest_test:mh_update
  update/updater_test:mh_update
  manifest/serve_test:mh_manifest
  manifest/app_manifest_test:mh_manifest
  manifest/policy_test:mh_manifest
  commands/dispatch_test:mh_commands)
# Not here: app/startup_test reads the manifest thread's stack size with pthread_getattr_np, which
# only glibc has; the Windows start-up is covered by tests/windows/startup_test.cpp.
