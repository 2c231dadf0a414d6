; The agent installer: zilk.exe for the current user, with the zilk:// link class.
; Compiled on Windows after the Windows build (installers\compile.cmd); the versions and the
; files it carries come from the build, in build.iss.

#ifndef BuildDir
  #define BuildDir AddBackslash(SourcePath) + "..\build\windows"
#endif
#include BuildDir + "\installers\build.iss"

[Setup]
AppId={{D04B8E62-1A7C-4F93-B5E8-37C9F60D21AB}
AppName=ZILK Agent
AppVersion={#AgentVersion}
AppVerName=ZILK Agent {#AgentVersion}
AppPublisher=Zilk
AppPublisherURL=https://zilk.app
AppSupportURL=https://zilk.app/agent
AppUpdatesURL=https://zilk.app/agent
DefaultDirName={localappdata}\Programs\ZILK
UsePreviousAppDir=no
UninstallFilesDir={app}\uninstall\agent
UninstallDisplayName=ZILK Agent
UninstallDisplayIcon={app}\zilk.exe
PrivilegesRequired=lowest
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
MinVersion=10.0.17763
DisableDirPage=yes
DisableProgramGroupPage=yes
WizardStyle=modern dark
WizardSizePercent=120
Compression=lzma2
SolidCompression=yes
OutputDir={#InstallersDir}
OutputBaseFilename=ZILK-Agent-setup

[Languages]
Name: "english"; MessagesFile: "compiler:Default.isl"

[Files]
Source: "{#AgentExe}"; DestDir: "{app}"; Flags: replacesameversion

[Registry]
Root: HKCU; Subkey: "Software\Classes\zilk"; ValueType: string; ValueName: ""; ValueData: "URL:Zilk"; Flags: uninsdeletekey
Root: HKCU; Subkey: "Software\Classes\zilk"; ValueType: string; ValueName: "URL Protocol"; ValueData: ""
Root: HKCU; Subkey: "Software\Classes\zilk\shell\open\command"; ValueType: string; ValueName: ""; ValueData: """{app}\zilk.exe"" ""%1"""

[UninstallDelete]
Type: dirifempty; Name: "{app}\uninstall\agent"
Type: dirifempty; Name: "{app}\uninstall"
Type: dirifempty; Name: "{app}"

[Code]
const
  AGENTVERSION = '{#AgentVersion}';

function GetWindowThreadProcessId(Wnd: HWND; var ProcessId: Cardinal): Cardinal;
  external 'GetWindowThreadProcessId@user32.dll stdcall';

#include "shared_code.pas"
#include "agent_code.pas"
