; The Corvanti installer, 64-bit, built by the windows_packages target:
;   makensis -DVERSION=1.0.0.0 -DFOLDER=<program folder> -DLISTS=<folder of
;            files.nsh and unfiles.nsh> -DICON=corvanti.ico -DOUTFILE=<setup.exe>
; Installs the program folder into Program Files\Corvanti for all users, with
; a Start-menu shortcut and an entry in Add/Remove Programs. /S installs and
; uninstalls without asking.
Target amd64-unicode
; LZMA would save a fifth of the size at 40 s more per build.
SetCompressor zlib
RequestExecutionLevel admin
ManifestDPIAware true

!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvanti"

Name "Corvanti"
Caption "Corvanti ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Corvanti"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
LicenseData "${FOLDER}\LICENSE.txt"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey "ProductName" "Corvanti"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Corvanti installer"
VIAddVersionKey "LegalCopyright" "The Corvanti developers"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Corvanti"
  !include "${LISTS}\files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Corvanti.lnk" "$INSTDIR\corvanti.exe" "" "$INSTDIR\corvanti.exe" 0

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
