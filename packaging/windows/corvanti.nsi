; The Corvanti installer, 64-bit, built by the windows_packages target:
;   makensis -DVERSION=1.0.0.0 -DFOLDER=<program folder> -DLISTS=<folder of
;            files.nsh and unfiles.nsh> -DICON=corvanti.ico -DOUTFILE=<setup.exe>
; Installs the program folder into Program Files\Corvanti for all users, with
; a Start-menu shortcut and an entry in Add/Remove Programs. /S installs and
; uninstalls without asking. Installer and uninstaller speak English or
; Brazilian Portuguese, whichever Windows' display language matches (any
; Portuguese gets Brazilian, anything else English); every text of ours is a
; LangString in both. The script is UTF-8 (makensis -INPUTCHARSET UTF8).
; Qt 6.8 runs on Windows 10 1809 (build 17763) and later: on an older
; Windows the installer says so and ends with exit code 1150
; (ERROR_OLD_WIN_VERSION) before it touches anything, with /S too.
Target amd64-unicode
; LZMA would save a fifth of the size at 40 s more per build.
SetCompressor zlib
RequestExecutionLevel admin
ManifestDPIAware true

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvanti"

; English first: NSIS falls back on the first language loaded.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\PortugueseBR.nlf"

LangString Caption ${LANG_ENGLISH} "Corvanti ${VERSION} Setup"
LangString Caption ${LANG_PORTUGUESEBR} "Instalação do Corvanti ${VERSION}"
LangString UninstallCaption ${LANG_ENGLISH} "Corvanti ${VERSION} Uninstall"
LangString UninstallCaption ${LANG_PORTUGUESEBR} "Desinstalação do Corvanti ${VERSION}"
LangString LicenseIntro ${LANG_ENGLISH} "Corvanti is free software under the MIT licence below. If you accept its terms, click I Agree to continue."
LangString LicenseIntro ${LANG_PORTUGUESEBR} "O Corvanti é software livre, sob a licença MIT abaixo (texto em inglês). Se você aceita os termos, clique em Eu Concordo para continuar."
LangString ShortcutComment ${LANG_ENGLISH} "Test and configure a 19-relay board on a serial port"
LangString ShortcutComment ${LANG_PORTUGUESEBR} "Teste e configure uma placa de 19 relés pela porta serial"
LangString OldWindows ${LANG_ENGLISH} "Corvanti needs Windows 10 version 1809 or later, or Windows 11. This computer runs an older Windows, so nothing has been installed."
LangString OldWindows ${LANG_PORTUGUESEBR} "O Corvanti precisa do Windows 10 versão 1809 ou posterior, ou do Windows 11. Este computador tem um Windows mais antigo, por isso nada foi instalado."

Name "Corvanti"
Caption "$(Caption)"
UninstallCaption "$(UninstallCaption)"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Corvanti"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
LicenseData "${FOLDER}\LICENSE.txt"
LicenseText "$(LicenseIntro)"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
!macro VERSION_RECORD LANG DESCRIPTION COPYRIGHT
  VIAddVersionKey /LANG=${LANG} "ProductName" "Corvanti"
  VIAddVersionKey /LANG=${LANG} "ProductVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "FileVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "FileDescription" "${DESCRIPTION}"
  VIAddVersionKey /LANG=${LANG} "LegalCopyright" "${COPYRIGHT}"
!macroend
!insertmacro VERSION_RECORD ${LANG_ENGLISH} "Corvanti installer" "The Corvanti developers"
!insertmacro VERSION_RECORD ${LANG_PORTUGUESEBR} "Instalador do Corvanti" "The Corvanti developers"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} 17763
    MessageBox MB_OK|MB_ICONSTOP "$(OldWindows)" /SD IDOK
    SetErrorLevel 1150
    Abort
  ${EndIf}
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Corvanti"
  !include "${LISTS}\files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Corvanti.lnk" "$INSTDIR\corvanti.exe" "" "$INSTDIR\corvanti.exe" 0 \
                 SW_SHOWNORMAL "" "$(ShortcutComment)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvanti"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvanti.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Corvanti developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Corvanti.lnk"
  !include "${LISTS}\unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
