; The Launcher installer: the plug-ins for Premiere Pro and After Effects for the current user,
; the agent through the agent installer it carries, and the Launcher's entry in the agent's
; products. Compiled on Windows after the Windows build and after the agent installer
; (installers\compile.cmd); the versions and the files it carries come from the build, in build.iss.

#ifndef BuildDir
  #define BuildDir AddBackslash(SourcePath) + "..\build\windows"
#endif
#include BuildDir + "\installers\build.iss"

[Setup]
AppId={{A7E2D915-6B3F-4C08-9D71-E5F0B2C8A634}
AppName=ZILK Launcher
AppVersion={#LauncherVersion}
AppVerName=ZILK Launcher {#LauncherVersion}
AppPublisher=Zilk
AppPublisherURL=https://zilk.app
AppSupportURL=https://zilk.app/launcher
AppUpdatesURL=https://zilk.app/launcher
DefaultDirName={localappdata}\Programs\ZILK
UninstallFilesDir={app}\uninstall\launcher
UninstallDisplayName=ZILK Launcher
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
OutputBaseFilename=ZILK-Launcher-setup

[Languages]
Name: "english"; MessagesFile: "compiler:Default.isl"

[Types]
Name: "full"; Description: "Premiere Pro and After Effects"
Name: "custom"; Description: "Choose"; Flags: iscustom

[Components]
Name: "premiere"; Description: "Premiere Pro"; Types: full custom
Name: "aftereffects"; Description: "After Effects"; Types: full custom

[InstallDelete]
Type: filesandordirs; Name: "{userappdata}\Adobe\CEP\extensions\zilk.launcher.cep"
Type: filesandordirs; Name: "{userappdata}\Adobe\CEP\extensions\zilk.launcher.ae.cep"

[Files]
Source: "{#AgentInstaller}"; DestDir: "{tmp}"; DestName: "ZILK-Agent-setup.exe"; Flags: deleteafterinstall
Source: "{#UxpPackage}"; DestDir: "{app}\launcher"; Components: premiere; Flags: ignoreversion
Source: "{#CepPremiere}\*"; DestDir: "{userappdata}\Adobe\CEP\extensions\zilk.launcher.cep"; Components: premiere; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#CepAfterEffects}\*"; DestDir: "{userappdata}\Adobe\CEP\extensions\zilk.launcher.ae.cep"; Components: aftereffects; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#UxpPackage}"; DestDir: "{code:CustomDir}"; Components: premiere; Check: HasCustomDir; Flags: ignoreversion
Source: "{#CepPremiere}\*"; DestDir: "{code:CustomDir}\zilk.launcher.cep"; Components: premiere; Check: HasCustomDir; Flags: ignoreversion recursesubdirs createallsubdirs
Source: "{#CepAfterEffects}\*"; DestDir: "{code:CustomDir}\zilk.launcher.ae.cep"; Components: aftereffects; Check: HasCustomDir; Flags: ignoreversion recursesubdirs createallsubdirs

[UninstallDelete]
Type: dirifempty; Name: "{app}\launcher"
Type: dirifempty; Name: "{app}\uninstall\launcher"
Type: dirifempty; Name: "{app}\uninstall"
Type: dirifempty; Name: "{app}"

[Code]
const
  LAUNCHERVERSION = '{#LauncherVersion}';
  AGENTVERSION = '{#AgentVersion}';
  UXPVERSION = '{#UxpVersion}';

function GetWindowThreadProcessId(Wnd: HWND; var ProcessId: Cardinal): Cardinal;
  external 'GetWindowThreadProcessId@user32.dll stdcall';

#include "shared_code.pas"
#include "launcher_code.pas"
