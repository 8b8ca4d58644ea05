; The per-user NSIS installer of the client: no elevation, the user's programs folder, a Start-menu
; shortcut carrying the application's user model ID, an entry in the installed programs, an
; upgrade in place over an earlier install and an uninstaller that leaves the user's data.
; make-installers passes VERSION, EXE (the marked executable), ICON and OUTFILE.
;
; Switches, as the client's update hand-off passes them:
;   /passive   no questions: only the progress page shows, and closes itself
;   /update    an update run: waits until the old copy has ended, then starts the new version
;   /S         NSIS's own silent mode (nothing shown)
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
Name "Moonharbor"
; The installer's own pages speak the client's language.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Vietnamese.nlf"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Moonharbor"
InstallDirRegKey HKCU "Software\quillmarket\Moonharbor" "InstallDir"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Moonharbor"
VIAddVersionKey /LANG=1033 "CompanyName" "quillmarket"
VIAddVersionKey /LANG=1033 "FileDescription" "Moonharbor Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_ID "com.quillmarket.client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\Moonharbor.lnk"

Var Passive
Var Update

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/update" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The copy that handed the update over ends just after starting this installer: its file can be
; replaced once nothing holds it open (at most about 30 s).
Function WaitForOldCopy
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$INSTDIR\Moonharbor.exe"
    ClearErrors
    FileOpen $3 "$INSTDIR\Moonharbor.exe" a
    ${IfNot} ${Errors}
      FileClose $3
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 150
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

; The shortcut's System.AppUserModel.ID, through the shell link's property store, so that the
; window the shortcut starts is grouped with the shortcut in the taskbar.
Function SetShortcutAppId
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 != 0
    Return
  ${EndIf}
  System::Call '$1->0(g "{0000010B-0000-0000-C000-000000000046}", *p .r2) i .r0'
  ${If} $0 == 0
    System::Call '$2->5(w "${SHORTCUT}", i 2) i .r0'
    System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
    ${If} $0 == 0
      System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
      System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0) p .r5'
      System::Call '$3->6(p r4, p r5) i .r0'
      System::Call '$3->7() i .r0'
      System::Call '$2->6(p 0, i 1) i .r0'
      System::Free $4
      System::Free $5
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  System::Call '$1->2()'
FunctionEnd

Section "Moonharbor"
  ${If} $Update == 1
    Call WaitForOldCopy
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=Moonharbor.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\Moonharbor.exe" "" "$INSTDIR\Moonharbor.exe" 0
  Call SetShortcutAppId
  WriteRegStr HKCU "Software\quillmarket\Moonharbor" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Moonharbor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quillmarket"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Moonharbor.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $Update == 1
    Exec '"$INSTDIR\Moonharbor.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; The program, its uninstaller, its shortcut and its registry entries; the user's data (the web
; view's profile in %LOCALAPPDATA%\com.quillmarket.client) stays.
Section "Uninstall"
  Delete "$INSTDIR\Moonharbor.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "${SHORTCUT}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\quillmarket\Moonharbor"
  DeleteRegKey /ifempty HKCU "Software\quillmarket"
SectionEnd
