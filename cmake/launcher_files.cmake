# The launcher files, in the order the asset table lists them: the one list that the embed tool
# reads (tools/embed-assets) and that the tests of the tool and of the embedded set take, as the
# compile definition MH_LAUNCHER_FILES="index.html,main.js,...".
# main.js is the page's entry module; the modules it imports follow it.
set(MH_UI_SCRIPTS main.js settings.js gateway.js screen.js race.js signin.js entry.js releases.js updates.js)
set(MH_UI_FILES index.html ${MH_UI_SCRIPTS} styles.css server-config.js logo.png)
string(JOIN "," mh_launcher_files ${MH_UI_FILES})
set(MH_LAUNCHER_FILES_DEFINITION "MH_LAUNCHER_FILES=\"${mh_launcher_files}\"")
