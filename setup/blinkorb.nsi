; The Windows setup program: one for both architectures. It puts the 64-bit
; Blinkorb.scr on 64-bit Windows and the 32-bit one on 32-bit Windows into
; the system folder, where the screen saver settings look, and registers an
; uninstaller that takes away every file and key it made.
;
; makensis -DVERSION=A.B.C.D -DSCR_32=FILE -DSCR_64=FILE -DICON=FILE
;          -DOUTFILE=FILE blinkorb.nsi
;
; Switches besides NSIS's own (/S silent, /D=DIR the uninstaller's folder):
;   /MAKECURRENT  ticks "Make Blinkorb the current screen saver"; a silent
;                 install changes the current screen saver only with it.

Unicode true
SetCompressor /SOLID /FINAL lzma
RequestExecutionLevel admin
ManifestDPIAware true
XPStyle on

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Blinkorb"
!define DESKTOP_KEY "Control Panel\Desktop"
!define SAVER_VALUE "SCRNSAVE.EXE"
; Kept in the uninstall entry, so that they go with it: whether this setup
; made Blinkorb the current screen saver, and the choice it replaced, if
; there was one.
!define REPLACED_VALUE "ScreenSaverReplaced"
!define PREVIOUS_VALUE "PreviousScreenSaver"
!define UNINSTALLER "uninstall.exe"

Name "Blinkorb"
Caption "Blinkorb ${VERSION} Setup"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText " "
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductName "Blinkorb"
VIAddVersionKey /LANG=1033 FileDescription "Blinkorb Setup"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 CompanyName "Blinkorb developers"
VIAddVersionKey /LANG=1033 LegalCopyright " "

ComponentText "Blinkorb is a screen saver. It is installed into the Windows \
system folder and chosen in the screen saver settings; the time before it \
starts stays as it is set there."

Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The system folder as 64-bit programs see it, where 64-bit Windows looks for
; screen savers: this setup is a 32-bit program, which Windows would
; otherwise lead to the 32-bit one. The same for the registry, so that the
; uninstall entry is where 64-bit programs' are.
!macro NativeView
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    SetRegView 64
  ${EndIf}
!macroend

; Adds the size of FILE in bytes to the variable TOTAL.
!macro AddFileSize FILE TOTAL
  FileOpen $R9 "${FILE}" r
  FileSeek $R9 0 END $R8
  FileClose $R9
  IntOp ${TOTAL} ${TOTAL} + $R8
!macroend

Section "Blinkorb screen saver" SecSaver
  SectionIn RO
  ${If} ${RunningX64}
    File "/oname=$SYSDIR\Blinkorb.scr" "${SCR_64}"
  ${Else}
    File "/oname=$SYSDIR\Blinkorb.scr" "${SCR_32}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  StrCpy $0 0
  !insertmacro AddFileSize "$SYSDIR\Blinkorb.scr" $0
  !insertmacro AddFileSize "$INSTDIR\${UNINSTALLER}" $0
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Blinkorb"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Blinkorb developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$SYSDIR\Blinkorb.scr,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
SectionEnd

; Only the choice of screen saver: its timeout and whether it is on are the
; user's settings.
Section /o "Make Blinkorb the current screen saver" SecCurrent
  ClearErrors
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "${SAVER_VALUE}"
  ${If} ${Errors}
    StrCpy $1 absent
  ${Else}
    StrCpy $1 present
  ${EndIf}
  ; Already ours, from an earlier install: what that one replaced stays
  ; recorded.
  ${If} $0 == "$SYSDIR\Blinkorb.scr"
    Return
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${REPLACED_VALUE}" 1
  ${If} $1 == present
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${PREVIOUS_VALUE}" $0
  ${Else}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${PREVIOUS_VALUE}"
  ${EndIf}
  WriteRegStr HKCU "${DESKTOP_KEY}" "${SAVER_VALUE}" "$SYSDIR\Blinkorb.scr"
SectionEnd

Function .onInit
  !insertmacro NativeView
  ; /D= gives the folder before this runs.
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\Blinkorb"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\Blinkorb"
    ${EndIf}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/MAKECURRENT" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    !insertmacro SelectSection ${SecCurrent}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro NativeView
FunctionEnd

Section "Uninstall"
  ; The choice this setup made goes back to what it was, unless the user has
  ; chosen another screen saver since.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${REPLACED_VALUE}"
  ReadRegStr $1 HKCU "${DESKTOP_KEY}" "${SAVER_VALUE}"
  ${If} $0 = 1
  ${AndIf} $1 == "$SYSDIR\Blinkorb.scr"
    ClearErrors
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "${PREVIOUS_VALUE}"
    ${If} ${Errors}
      DeleteRegValue HKCU "${DESKTOP_KEY}" "${SAVER_VALUE}"
    ${Else}
      WriteRegStr HKCU "${DESKTOP_KEY}" "${SAVER_VALUE}" $2
    ${EndIf}
  ${EndIf}

  Delete "$SYSDIR\Blinkorb.scr"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; This runs from NSIS's copy of the uninstaller in a folder of its own in
  ; %TEMP%, so that the one in $INSTDIR could go. Windows deletes the copy
  ; at the next restart, after its folder, which it then finds not yet
  ; empty: that folder is asked for again, to be deleted after the copy.
  ${GetFileName} "$EXEDIR" $0
  StrCpy $0 $0 4
  ${If} $EXEDIR != $INSTDIR
  ${AndIf} $0 == "~nsu"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
