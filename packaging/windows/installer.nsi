; The Windows installer (NSIS 3, built by scripts/build-windows.sh):
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1 -DVERSION4=0.1.0.0 -DFILES=files.nsh
;            -DICON=vesk-research.ico -DOUTFILE=setup.exe installer.nsi
;
; For one user, without administrator rights: into
; %LOCALAPPDATA%\Programs\VESK Research, a Start menu shortcut, and an entry
; in the user's own list of installed programs ("Apps"). FILES is written by
; the build from the program folder; it defines the file lists of the two
; components, for installing and for removing. The uninstaller removes those
; files by name, never a whole folder, so that whatever a user keeps in the
; folder stays. Silent with /S; /WITHSIM also installs the simulator then.

; A 64-bit installer for the 64-bit program (a 32-bit one would also need
; Wine's 32-bit half in CI).
Target amd64-unicode
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
!ifdef FAST
  ; CI's own throw-away installers: no time spent on compression.
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif

!define PRODUCT "VESK 研究站"
; The publisher that "Apps" shows: a placeholder until the company's
; registered name is settled.
!define PUBLISHER "VESK"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VESK Research"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\VESK Research"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include "${FILES}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\vesk-research.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "TradChinese"

VIAddVersionKey /LANG=${LANG_TRADCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "FileDescription" "${PRODUCT} 安裝程式"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "LegalCopyright" "© ${PUBLISHER}"

Section "${PRODUCT}" SecClient
  SectionIn RO
  Call RemovePrevious
  !insertmacro VESK_CLIENT_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the client in its folder, with its own icon.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\vesk-research.exe" "" "$INSTDIR\vesk-research.exe" 0 \
    SW_SHOWNORMAL "" "${PRODUCT}"
SectionEnd

Section /o "VESK 盒子模擬器" SecSim
  !insertmacro VESK_SIM_FILES
SectionEnd

; Last, once the components are in: the entry in "Apps".
Section "-Register"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\vesk-research.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; In KiB: the installed components' files, as makensis counted them, and
  ; the uninstaller. Files a user added to the folder are not the program's.
  SectionGetSize ${SecClient} $0
  ${If} ${SectionIsSelected} ${SecSim}
    SectionGetSize ${SecSim} $1
    IntOp $0 $0 + $1
  ${EndIf}
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0K /G=0" $1 $2 $3
  IntOp $0 $0 + $1
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; Where an earlier version is installed ("" when none).
Var previous

Function .onInit
  ReadRegStr $previous HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $previous != ""
  ${AndIfNot} ${FileExists} "$previous\uninstall.exe"
    StrCpy $previous ""
  ${EndIf}
  ; An upgrade keeps the simulator where the earlier version had it.
  ${If} $previous != ""
  ${AndIf} ${FileExists} "$previous\vesk-box-sim.exe"
    !insertmacro SelectSection ${SecSim}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WITHSIM" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecSim}
  ${EndIf}
FunctionEnd

; The earlier version's own uninstaller removes exactly what it installed,
; files that this version no longer has among them. Run in place (_?=) so
; that it is waited for; it leaves itself, which goes here.
Function RemovePrevious
  ${If} $previous == ""
    Return
  ${EndIf}
  DetailPrint "移除先前的版本：$previous"
  ExecWait '"$previous\uninstall.exe" /S _?=$previous' $R0
  Delete "$previous\uninstall.exe"
  RMDir "$previous"
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecClient} "VESK 研究站用戶端：連線到 VESK 盒子，並在開始功能表加入捷徑。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSim} \
    "在這台電腦上（127.0.0.1）代替 VESK 盒子，供沒有盒子時試用。一般使用不需要；不會加入開始功能表。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  !insertmacro VESK_SIM_REMOVE
  !insertmacro VESK_CLIENT_REMOVE
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
