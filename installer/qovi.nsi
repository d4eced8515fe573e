; Setup program of the QOVI client for Windows x64.
;
; Installs for the current user alone, without administrator rights: program files under
; %LOCALAPPDATA%\Programs\QOVI, shortcuts, the dadirara:// link handler and the entry in
; "Apps & features" all live in the user's own folders and registry hive (HKCU).
;
;   makensis /DVERSION=x.y.z /DSTAGE_DIR=<folder with qovi.exe and its DLLs> [/DOUT_FILE=...] qovi.nsi
;
; Runs silently with /S. The client's own updater starts it with no arguments and ends itself
; half a second later, so the setup waits for a running client before it touches any file.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not set: makensis /DVERSION=x.y.z ..."
!endif
!ifndef STAGE_DIR
  !error "STAGE_DIR is not set: makensis /DSTAGE_DIR=<folder with qovi.exe> ..."
!endif
!ifndef OUT_FILE
  !define OUT_FILE "QOVI-Setup-${VERSION}.exe"
!endif

!define APP_NAME "QOVI"
!define APP_EXE "qovi.exe"
!define CLI_EXE "qovi-cli.exe"
!define PUBLISHER "QOVI"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QOVI"
!define PROTOCOL_KEY "Software\Classes\dadirara"
!define INET_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
; The address the client sets as the system proxy while it is connected.
!define OWN_PROXY "127.0.0.1:23080"
; The client's own data (core, rule databases, profile) and preferences.
!define DATA_DIR "$APPDATA\QOVI"
!define PREFS_KEY "Software\QOVI"
; How long a running client is waited for before the user is asked (steps of 500 ms).
!define WAIT_STEPS 60

!include "MUI2.nsh"
!include "Sections.nsh"
!include "LogicLib.nsh"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\QOVI"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${APP_NAME}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "..\assets\icon\app_tray.ico"
!define MUI_UNICON "..\assets\icon\app_tray.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${APP_NAME}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

; Both the setup and the uninstaller need these; NSIS keeps the uninstaller's functions apart
; (prefix "un."), so each is defined twice from one macro.
!macro QOVI_SHARED_FUNCTIONS un

; Sets $R0 to 1 when the program at path $R0 is running. A running program's file cannot be
; opened for writing; nothing is written and the file keeps its time stamps.
Function ${un}IsRunningImage
  ${If} ${FileExists} "$R0"
    ClearErrors
    FileOpen $R9 "$R0" a
    ${If} ${Errors}
      StrCpy $R0 1
      Return
    ${EndIf}
    FileClose $R9
  ${EndIf}
  StrCpy $R0 0
FunctionEnd

; Waits until neither the client nor its command-line tool runs from $INSTDIR; after the wait
; the user may retry or give up. Giving up (and a silent run that still finds it running)
; stops here without having touched anything.
Function ${un}WaitForClient
  StrCpy $R8 0
  ${Do}
    StrCpy $R0 "$INSTDIR\${APP_EXE}"
    Call ${un}IsRunningImage
    ${If} $R0 == 0
      StrCpy $R0 "$INSTDIR\${CLI_EXE}"
      Call ${un}IsRunningImage
    ${EndIf}
    ${If} $R0 == 0
      Return
    ${EndIf}
    IntOp $R8 $R8 + 1
    ${If} $R8 > ${WAIT_STEPS}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${APP_NAME} ещё работает. Закройте ${APP_NAME} (значок в области уведомлений → Выход) и нажмите «Повторить»." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 3
      Abort "${APP_NAME} ещё работает: файлы не заменены."
      retry:
      StrCpy $R8 0
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

!macroend

!insertmacro QOVI_SHARED_FUNCTIONS ""
!insertmacro QOVI_SHARED_FUNCTIONS "un."

Section "${APP_NAME}" SecMain
  SectionIn RO
  SetShellVarContext current
  Call WaitForClient

  SetOutPath "$INSTDIR"
  File /r "${STAGE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  ; dadirara:// links start the client with the link as its argument; a running client
  ; receives it from the new one.
  WriteRegStr HKCU "${PROTOCOL_KEY}" "" "URL:${APP_NAME}"
  WriteRegStr HKCU "${PROTOCOL_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${PROTOCOL_KEY}\DefaultIcon" "" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${PROTOCOL_KEY}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
SectionEnd

Function .onInit
  SetShellVarContext current
  ; An update keeps the user's earlier choice: no desktop shortcut then, none now.
  ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
  ${AndIfNot} ${FileExists} "$DESKTOP\${APP_NAME}.lnk"
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; Sets $R0 to 1 when text $R1 contains the client's proxy address.
Function un.NamesOwnProxy
  StrLen $R2 "${OWN_PROXY}"
  StrLen $R3 $R1
  StrCpy $R4 0
  StrCpy $R0 0
  ${Do}
    IntOp $R5 $R4 + $R2
    ${If} $R5 > $R3
      Return
    ${EndIf}
    StrCpy $R6 $R1 $R2 $R4
    ${If} $R6 == "${OWN_PROXY}"
      StrCpy $R0 1
      Return
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

; A system proxy still pointing at the client would leave the user without internet once the
; client is gone: switch it off, as the client does at its own start, and tell WinINet.
Function un.SwitchOffOwnProxy
  ClearErrors
  ReadRegStr $R1 HKCU "${INET_KEY}" "ProxyServer"
  ${If} ${Errors}
    Return
  ${EndIf}
  Call un.NamesOwnProxy
  ${If} $R0 == 1
    WriteRegDWORD HKCU "${INET_KEY}" "ProxyEnable" 0
    ; INTERNET_OPTION_SETTINGS_CHANGED (39), then INTERNET_OPTION_REFRESH (37).
    System::Call 'wininet::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
    System::Call 'wininet::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForClient
  Call un.SwitchOffOwnProxy

  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$DESKTOP\${APP_NAME}.lnk"

  ; The link handler is removed only while it is still this installation's.
  ReadRegStr $R1 HKCU "${PROTOCOL_KEY}\shell\open\command" ""
  ${If} $R1 == '"$INSTDIR\${APP_EXE}" "%1"'
    DeleteRegKey HKCU "${PROTOCOL_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The folder is removed whole only when it is recognisably the client's own.
  ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
    RMDir /r "$INSTDIR"
  ${Else}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}

  ; The profile, settings, core and rule databases are the user's: removed only when asked
  ; (never in a silent run).
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Удалить также настройки, подписку и загруженные компоненты ${APP_NAME}?" /SD IDNO IDNO keep_data
  RMDir /r "${DATA_DIR}"
  DeleteRegKey HKCU "${PREFS_KEY}"
  keep_data:
SectionEnd
