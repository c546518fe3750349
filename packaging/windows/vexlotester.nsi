; The installer of VexloTester for 64-bit Windows. The windows-installer target of the Windows
; build (cmake/WindowsPackages.cmake) runs makensis on it with these defined:
;   VEXLO_VERSION      the version number, as the programs print it
;   VEXLO_VERSION_4    the same with four numbers, for the version block of the installer
;   VEXLO_STAGE        the folder of the stripped programs and README.txt
;   VEXLO_ICON         the icon of the installer, the uninstaller and the shortcuts
;   VEXLO_OUT          the installer to write
;   VEXLO_WITH_TESTER  set when the build has vexlotester.exe
; Silent install and uninstall: setup.exe /S [/SERVICE] [/D=FOLDER], uninstall.exe /S; /SERVICE
; selects the component "Fleet telemetry service", which is otherwise left out.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "VexloTester"
!define PUBLISHER "Vexlo"
; The entry in "Apps & features" (Programs and Features on older Windows).
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define TESTER_LINK "$SMPROGRAMS\${PRODUCT}.lnk"
!define COMMAND_LINE_LINK "$SMPROGRAMS\Vexlo command line.lnk"
; The telemetry service's key, whose presence says that the service is installed; its files are
; in the machine's program data ($APPDATA when the shell's context is "all").
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\vexlo-publish"
!define SERVICE_DATA "$APPDATA\Vexlo"

Name "${PRODUCT} ${VEXLO_VERSION}"
OutFile "${VEXLO_OUT}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the last version went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VEXLO_VERSION}"

VIProductVersion ${VEXLO_VERSION_4}
VIFileVersion ${VEXLO_VERSION_4}
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VEXLO_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VEXLO_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${VEXLO_ICON}"
!define MUI_UNICON "${VEXLO_ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
!ifdef VEXLO_WITH_TESTER
  File "${VEXLO_STAGE}/vexlotester.exe"
!endif
  File "${VEXLO_STAGE}/vexlo.exe"
  File "${VEXLO_STAGE}/README.txt"
  File "/oname=vexlotester.ico" "${VEXLO_ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef VEXLO_WITH_TESTER
  CreateShortcut "${TESTER_LINK}" "$INSTDIR\vexlotester.exe" "" "$INSTDIR\vexlotester.exe" 0 \
    SW_SHOWNORMAL "" "Test and configure the Vexlo controller"
!endif
  ; vexlo is a console program: its shortcut opens a command prompt with vexlo on the PATH, in
  ; the user's own folder (the program folder is not writable for the files dump writes), and
  ; shows vexlo's help there.
  CreateShortcut "${COMMAND_LINE_LINK}" "$SYSDIR\cmd.exe" \
    '/s /k "set "PATH=$INSTDIR;%PATH%" && cd /d "%USERPROFILE%" && vexlo --help"' \
    "$INSTDIR\vexlotester.ico" 0 SW_SHOWNORMAL "" "A command prompt for vexlo, the Vexlo controller from a shell"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VEXLO_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
!ifdef VEXLO_WITH_TESTER
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vexlotester.exe,0"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vexlotester.ico"
!endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as "Apps & features" shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; vexlo publish as the Windows service vexlo-publish, started by hand until the user sets it to
; start with the PC. vexlo.exe sets it up: the service and its restarts, the event source, the
; folder (Users may read, not change) and a password file only SYSTEM and Administrators may
; read. The settings are written once, never over the user's.
Section /o "Fleet telemetry service" SecService
  DetailPrint "Setting up the service vexlo-publish"
  nsExec::ExecToLog '"$INSTDIR\vexlo.exe" service install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The telemetry service could not be set up (vexlo service install: $0)." /SD IDOK
    SetErrorLevel 2
    Return
  ${EndIf}
  SetOutPath "${SERVICE_DATA}"
  ${IfNot} ${FileExists} "${SERVICE_DATA}\publish.conf"
    File "${VEXLO_STAGE}/publish.conf"
  ${EndIf}
  SetOutPath "$INSTDIR"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The tester, vexlo and the README."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "vexlo publish as a Windows service that sends the controller's readings to an MQTT broker; set up in C:\ProgramData\Vexlo\publish.conf, started by hand until you set it to start with the PC."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ; For every user of the machine: the Start menu of all users and HKLM.
  SetShellVarContext all
  SetRegView 64
  ; An update keeps the service that is there; /SERVICE chooses it in a silent install.
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    !insertmacro SelectSection ${SecService}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecService}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  ; The service goes first, while vexlo.exe is there to stop it; its settings, password and
  ; spool stay unless the user says otherwise (a silent uninstall keeps them).
  ${If} ${FileExists} "$INSTDIR\vexlo.exe"
    nsExec::ExecToLog '"$INSTDIR\vexlo.exe" service remove'
    Pop $0
    ${If} $0 != 0
      DetailPrint "vexlo service remove: $0"
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "${SERVICE_DATA}\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the telemetry service's settings, password file, spool and log (${SERVICE_DATA}) too?" /SD IDNO IDNO keep_service_data
    RMDir /r "${SERVICE_DATA}"
  keep_service_data:
  ${EndIf}

  ; Only what the installer put there: anything else in the folder is the user's.
  Delete "${TESTER_LINK}"
  Delete "${COMMAND_LINE_LINK}"
  Delete "$INSTDIR\vexlotester.exe"
  Delete "$INSTDIR\vexlo.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\vexlotester.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
