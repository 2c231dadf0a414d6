{ The Launcher installer's [Code] flows, run over the stand-in of the installer's support
  functions. }
program launcher_flows;

{$mode delphi}

uses
  Classes, innostub, fpjson, jsonparser;

const
  LAUNCHERVERSION = '1.4.6';
  AGENTVERSION = '1.4.6';
  UXPVERSION = '1.4.6';

{$I ../shared_code.pas}
{$I ../launcher_code.pas}
{$I checks.inc}

const
  App = 'C:\Users\u\AppData\Local\Programs\ZILK';
  Exe = 'C:\Users\u\AppData\Local\Programs\ZILK\zilk.exe';
  Products = 'C:\Users\u\AppData\Roaming\Zilk\products.json';
  Upia = 'C:\Program Files\Common Files\Adobe\Adobe Desktop Common\RemoteComponents\UPI\UnifiedPluginInstallerAgent\UnifiedPluginInstallerAgent.exe';
  UxpFolder = 'C:\Users\u\AppData\Roaming\Adobe\UXP\Plugins\External\zilk.launcher_1.4.6';
  AgentSetup = 'C:\Users\u\AppData\Local\Temp\is-1\ZILK-Agent-setup.exe';
  Taskkill = 'C:\Windows\system32\taskkill.exe';
  NL = #13#10;

procedure Fresh(const Name: String);
begin
  ResetWorld;
  Scenario := Name;
  CHOSENCUSTOMDIR := '';
  PREVIOUSCUSTOMDIR := '';
end;

procedure MakeCopies(const Folder: String);
begin
  Dirs.Add(Lowercase(INFOLDER(Folder, 'zilk.launcher.cep')));
  AddFile(INFOLDER(Folder, 'zilk.launcher.cep') + '\client\bg.js', 'x');
  Dirs.Add(Lowercase(INFOLDER(Folder, 'zilk.launcher.ae.cep')));
  AddFile(INFOLDER(Folder, 'zilk-launcher.ccx'), 'zip');
end;

function HasCopies(const Folder: String): Boolean;
begin
  Result := DirExists(INFOLDER(Folder, 'zilk.launcher.cep')) or
    DirExists(INFOLDER(Folder, 'zilk.launcher.ae.cep')) or
    FileExists(INFOLDER(Folder, 'zilk-launcher.ccx'));
end;

procedure TestReadCustomDir;
type
  TCase = record Name, Param, Previous, Chosen: String; end;
const
  Cases: array[0..7] of TCase = (
    (Name: 'no switch, previous folder'; Param: ''; Previous: 'E:\Copies'; Chosen: 'E:\Copies'),
    (Name: 'no switch, none before'; Param: ''; Previous: ''; Chosen: ''),
    (Name: 'empty switch turns it off'; Param: '/CUSTOMDIR=""'; Previous: 'E:\Copies'; Chosen: ''),
    (Name: 'empty switch without quotes'; Param: '/CustomDir='; Previous: 'E:\Copies'; Chosen: ''),
    (Name: 'drive root keeps its backslash'; Param: '/CUSTOMDIR="D:\"'; Previous: ''; Chosen: 'D:\'),
    (Name: 'drive root with two backslashes'; Param: '/CUSTOMDIR="D:\\"'; Previous: ''; Chosen: 'D:\'),
    (Name: 'trimmed, every trailing backslash dropped'; Param: '/CUSTOMDIR="  F:\Out\\ "'; Previous: ''; Chosen: 'F:\Out'),
    (Name: 'switch wins over previous'; Param: '/customdir="G:\New"'; Previous: 'E:\Copies'; Chosen: 'G:\New'));
var
  I, Way: Integer;
  Stored: String;
begin
  { The engine may expand an empty value to nothing or to the default: both must work. }
  for Way := 0 to 1 do
    for I := Low(Cases) to High(Cases) do begin
      Fresh('READCUSTOMDIR: ' + Cases[I].Name + ', empty value read as ' +
        Copy('nothing default', 1 + 8 * Way, 7));
      EmptyParamGivesDefault := Way = 1;
      if Cases[I].Param <> '' then Params.Add(Cases[I].Param);
      if Cases[I].Previous <> '' then PreviousData.Values['CustomDir'] := Cases[I].Previous;
      READCUSTOMDIR();
      CheckEq(CHOSENCUSTOMDIR, Cases[I].Chosen, 'chosen folder');
      CheckEq(CustomDir('ignored'), Cases[I].Chosen, 'CustomDir');
      Check(HasCustomDir() = (Cases[I].Chosen <> ''), 'HasCustomDir');
      if Cases[I].Chosen <> '' then
        CheckEq(Joined(LogLines), 'Copies of the plugins also go to ' + Cases[I].Chosen, 'log')
      else
        CheckInt(LogLines.Count, 0, 'log lines');
      RegisterPreviousData(1);
      Stored := GetPreviousData('CustomDir', '<none>');
      CheckEq(Stored, Cases[I].Chosen, 'stored for the next install');
    end;
end;

procedure TestCustomCopies;
var
  Ignored: Boolean;
begin
  Fresh('copies go to the previous folder again');
  PreviousData.Values['CustomDir'] := 'E:\Copies';
  MakeCopies('E:\Copies');
  MakeCopies('E:\Other');
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  Check(not HasCopies('E:\Copies'), 'the folder is emptied before the new copies');
  Check(HasCopies('E:\Other'), 'another folder is not touched');
  Check(HasCustomDir(), 'copies are made');

  Fresh('empty switch deletes the old copies and makes none');
  EmptyParamGivesDefault := True;
  PreviousData.Values['CustomDir'] := 'E:\Copies';
  Params.Add('/CUSTOMDIR=""');
  MakeCopies('E:\Copies');
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  Check(not HasCopies('E:\Copies'), 'old copies deleted');
  Check(not HasCustomDir(), 'no copies made');

  Fresh('a new folder differing only in case');
  PreviousData.Values['CustomDir'] := 'E:\copies';
  Params.Add('/CUSTOMDIR="E:\Copies"');
  MakeCopies('E:\Copies');
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  Check(not HasCopies('E:\Copies'), 'copies deleted to be remade');
  CheckInt(Slept, 0, 'no retries');

  Fresh('a drive root');
  Params.Add('/CUSTOMDIR="D:\"');
  MakeCopies('D:\');
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  Check(not DirExists('D:\zilk.launcher.cep'), 'D:\zilk.launcher.cep removed');
  Check(not FileExists('D:\zilk-launcher.ccx'), 'D:\zilk-launcher.ccx removed');

  Fresh('copies that cannot be removed');
  MakeCopies('E:\Locked');
  Undeletable.Add(Lowercase('E:\Locked\zilk-launcher.ccx'));
  REMOVECUSTOMCOPIES('E:\Locked');
  Check(Logged('Some plugin copies in E:\Locked couldn''t be removed'), 'logged: ' + Joined(LogLines));
  CheckInt(Slept, 4 * 400, 'time between the five attempts');
end;

procedure QuitObeyed(const Filename, Params: String);
begin
  if Params = 'zilk://quit' then MutexHeld := False;
end;

procedure KillEnds(const Filename, Params: String);
begin
  if Filename = Taskkill then MutexHeld := False;
end;

procedure TestQuit;
begin
  Fresh('no agent running');
  AddFile(Exe, 'exe');
  QUITZILK();
  CheckInt(ExecCalls.Count, 0, 'nothing run');

  Fresh('the agent obeys its quit link');
  AddFile(Exe, 'exe');
  MutexHeld := True;
  OnExec := QuitObeyed;
  QUITZILK();
  CheckEq(Joined(ExecCalls), Exe + '|zilk://quit|0|1', 'runs');
  CheckInt(Slept, 0, 'no wait');

  Fresh('the agent ignores its quit link');
  AddFile(Exe, 'exe');
  AddFile(Taskkill, 'exe');
  MutexHeld := True;
  AgentWindow := 77;
  AgentWindowPid := 4242;
  OnExec := KillEnds;
  QUITZILK();
  CheckEq(Joined(ExecCalls), Exe + '|zilk://quit|0|1 / ' + Taskkill + '|/F /PID 4242|0|1',
    'only the agent''s own process is ended');
  Check(Logged('Zilk did not quit; ending it'), 'logged');
  CheckInt(Slept, 50 * 200 + 500, 'ten seconds, then half a second');

  Fresh('a hung agent without its window');
  AddFile(Exe, 'exe');
  AddFile(Taskkill, 'exe');
  MutexHeld := True;
  QUITZILK();
  CheckInt(ExecCalls.Count, 1, 'the quit link only: no zilk.exe is ended blindly');
  CheckEq(Joined(LogLines), 'Zilk did not quit; ending it / ' +
    'No window of the running agent was found; waiting for it to quit / ' +
    'The agent still runs; its files are left to the installer''s handling of files in use',
    'each outcome logged');
  CheckInt(Slept, 50 * 200 + 50 * 200 + 500, 'ten seconds more, then half a second');

  Fresh('an agent still starting that quits meanwhile');
  AddFile(Exe, 'exe');
  AddFile(Taskkill, 'exe');
  MutexHeld := True;
  MutexReleasedAt := 50 * 200 + 1000;
  QUITZILK();
  CheckInt(ExecCalls.Count, 1, 'nothing ended');
  Check(Logged('The agent quit'), 'logged: ' + Joined(LogLines));
  CheckInt(Slept, 50 * 200 + 1000 + 500, 'waited until it had quit');

  Fresh('an agent whose window appears while waited for');
  AddFile(Exe, 'exe');
  AddFile(Taskkill, 'exe');
  MutexHeld := True;
  AgentWindow := 12;
  AgentWindowPid := 5150;
  AgentWindowAt := 50 * 200 + 600;
  OnExec := KillEnds;
  QUITZILK();
  CheckEq(Joined(ExecCalls), Exe + '|zilk://quit|0|1 / ' + Taskkill + '|/F /PID 5150|0|1',
    'its own process is ended once it has its window');
end;

procedure UxpInstalled(const Filename, Params: String);
begin
  if Pos('/install', Params) = 1 then Dirs.Add(Lowercase(UxpFolder));
end;

procedure TestInstallUxp;
var
  Ok: Boolean;
begin
  Fresh('UPIA missing');
  Check(not INSTALLUXP(), 'false');
  CheckEq(Joined(LogLines), 'UPIA not found: ' + Upia, 'log');
  CheckInt(ExecCalls.Count, 0, 'nothing run');

  Fresh('UPIA installs the package');
  AddFile(Upia, 'exe');
  OnExec := UxpInstalled;
  Ok := INSTALLUXP();
  Check(Ok, 'true');
  CheckEq(Joined(ExecCalls), Upia + '|/remove "ZILK Launcher"|0|1 / ' + Upia + '|/install "' + App +
    '\launcher\zilk-launcher.ccx"|0|1', 'runs');
  Check(Logged('UPIA /install exit code 0'), 'exit code logged');

  Fresh('UPIA exits 0 but the plug-in folder is missing');
  AddFile(Upia, 'exe');
  Check(not INSTALLUXP(), 'false');

  Fresh('UPIA fails');
  AddFile(Upia, 'exe');
  ExitCodes.Values[Lowercase(Upia)] := '7';
  OnExec := UxpInstalled;
  Check(not INSTALLUXP(), 'false');
  Check(Logged('UPIA /install exit code 7'), 'exit code logged');

  Fresh('UPIA cannot start');
  AddFile(Upia, 'exe');
  ExitCodes.Values[Lowercase(Upia)] := 'fail';
  Check(not INSTALLUXP(), 'false');
  Check(not Logged('UPIA /install exit code 2'), 'no exit code for a process that never ran');
end;

procedure TestAgentNeeded;
type
  TCase = record Name: String; HasExe, HasKey: Boolean; Version: String; Needed: Boolean; end;
const
  Key = 'Software\Microsoft\Windows\CurrentVersion\Uninstall\{D04B8E62-1A7C-4F93-B5E8-37C9F60D21AB}_is1';
  Cases: array[0..5] of TCase = (
    (Name: 'missing'; HasExe: False; HasKey: True; Version: '1.4.6'; Needed: True),
    (Name: 'no uninstall key'; HasExe: True; HasKey: False; Version: '1.4.6'; Needed: True),
    (Name: 'unreadable version'; HasExe: True; HasKey: True; Version: ''; Needed: True),
    (Name: 'older'; HasExe: True; HasKey: True; Version: '1.4.5'; Needed: True),
    (Name: 'same'; HasExe: True; HasKey: True; Version: '1.4.6'; Needed: False),
    (Name: 'newer'; HasExe: True; HasKey: True; Version: '1.10.0'; Needed: False));
var
  I: Integer;
begin
  for I := Low(Cases) to High(Cases) do begin
    Fresh('AGENTNEEDED: ' + Cases[I].Name);
    if Cases[I].HasExe then AddFile(Exe, 'exe');
    if Cases[I].HasKey then RegKeys.Add('hkcu\' + Lowercase(Key));
    if Cases[I].Version <> '' then Versions.Values[Lowercase(Exe)] := Cases[I].Version;
    Check(AGENTNEEDED() = Cases[I].Needed, 'needed');
  end;
end;

procedure AgentInstallerWorks(const Filename, Params: String);
begin
  if Filename = AgentSetup then AddFile(Exe, 'exe');
  UxpInstalled(Filename, Params);
end;

function Markers: String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to LogLines.Count - 1 do
    if Pos('ZILK step: ', LogLines[I]) = 1 then
      Result := Result + Copy(LogLines[I], 12, MaxInt) + ' ';
end;

procedure TestInstall;
var
  Ignored: Boolean;
begin
  Fresh('a fresh install with both hosts and a restart');
  AddFile(AgentSetup, 'exe');
  AddFile(Upia, 'exe');
  SelectedComponents := 'premiere,aftereffects';
  Params.Add('/VERYSILENT');
  Params.Add('/zilkrestart');
  OnExec := AgentInstallerWorks;
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  CurStepChanged(ssPostInstall);
  CheckEq(Markers, 'close files agent plugin finish ', 'markers in order');
  Check(Logged('ZILK Agent installer exit code 0'), 'agent installer logged');
  Check(ExecCalls.IndexOf(AgentSetup + '|/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-|0|1') >= 0,
    'agent installer run without the restart switch: ' + Joined(ExecCalls));
  Check(ExecCalls.IndexOf(Exe + '|--add-product zilk.launcher 1.4.6|0|1') >= 0, 'product added');
  CheckEq(ExecCalls[ExecCalls.Count - 1], 'asuser:' + Exe + '||1|0', 'restarted last, not waited for');
  Check(Pos('ZILK warning', Joined(LogLines)) = 0, 'no warning');

  Fresh('the same agent installed');
  AddFile(Exe, 'exe');
  AddFile(AgentSetup, 'exe');
  Versions.Values[Lowercase(Exe)] := '1.4.6';
  RegKeys.Add(Lowercase('hkcu\' + AGENTUNINSTALLKEY));
  CurStepChanged(ssPostInstall);
  Check(Pos(AgentSetup, Joined(ExecCalls)) = 0, 'agent installer not run');
  Check(ExecCalls.IndexOf(Exe + '|--add-product zilk.launcher 1.4.6|0|1') >= 0, 'product still added');
  Check(Pos('asuser:', Joined(ExecCalls)) = 0, 'no restart without the switch');

  Fresh('the agent cannot be installed, shown interactively');
  AddFile(AgentSetup, 'exe');
  ExitCodes.Values[Lowercase(AgentSetup)] := '1';
  CurStepChanged(ssPostInstall);
  Check(Logged('ZILK Agent installer exit code 1'), 'exit code');
  Check(Logged('ZILK warning: ZILK Agent couldn''t be installed, and ZILK Launcher needs it. ' +
    'Download it from https://zilk.app/agent, or run this installer again.'), 'warning: ' + Joined(LogLines));
  CheckEq(Joined(MsgBoxes), '2|0|1|ZILK Agent couldn''t be installed, and ZILK Launcher needs it.' + NL +
    NL + 'Download ZILK Agent from https://zilk.app/agent, or run this installer again.', 'error box');
  Check(Logged('zilk.exe --add-product exit code 2'), 'add-product tried and its failure logged');
  CheckEq(Markers, 'agent plugin finish ', 'the install goes on');

  Fresh('Premiere ticked, no Creative Cloud');
  AddFile(Exe, 'exe');
  SelectedComponents := 'premiere';
  CurStepChanged(ssPostInstall);
  Check(Logged('ZILK warning: Creative Cloud couldn''t add the plugin for Premiere Pro 2025.6 and ' +
    'later. Open the Creative Cloud app and sign in, then run this installer again.'), 'information notice');

  { A box stops a silent install unless boxes are suppressed as well. }
  Fresh('a notice in a silent install, boxes not suppressed');
  AddFile(Exe, 'exe');
  Params.Add('/VERYSILENT');
  SelectedComponents := 'premiere';
  CurStepChanged(ssPostInstall);
  CheckInt(MsgBoxes.Count, 1, 'the box is shown');

  Fresh('a notice in a silent install with boxes suppressed');
  AddFile(Exe, 'exe');
  Params.Add('/VERYSILENT');
  Params.Add('/SUPPRESSMSGBOXES');
  SelectedComponents := 'premiere';
  CurStepChanged(ssPostInstall);
  CheckInt(MsgBoxes.Count, 0, 'no box');
  Check(Pos('ZILK warning: Creative Cloud', Joined(LogLines)) > 0, 'the warning is still logged');

  Fresh('Premiere not ticked');
  AddFile(Exe, 'exe');
  AddFile(Upia, 'exe');
  SelectedComponents := 'aftereffects';
  CurStepChanged(ssPostInstall);
  Check(ExecCalls.IndexOf(Upia + '|/remove "ZILK Launcher"|0|1') >= 0, 'the UXP package is removed');
  Check(Pos('/install', Joined(ExecCalls)) = 0, 'and not installed');

  Fresh('add-product fails');
  AddFile(Exe, 'exe');
  ExitCodes.Values[Lowercase(Exe)] := '1';
  CurStepChanged(ssPostInstall);
  Check(Logged('zilk.exe --add-product exit code 1'), 'only logged');
end;

procedure CheckRemoval(const Name, Before, After: String; NoneLeft: Boolean);
var
  Data: TJSONData;
begin
  Fresh('REMOVEPRODUCTHERE: ' + Name);
  AddFile(Products, Before);
  Check(REMOVEPRODUCTHERE() = NoneLeft, 'none left');
  CheckEq(FileText(Products), After, 'file');
  try
    Data := GetJSON(FileText(Products));
    Data.Free;
  except
    Check(False, 'the file stays valid JSON');
  end;
end;

procedure TestRemoveProduct;
const
  W = '"zilk.watcher"';
  WO = '{' + #10 + '    "id": "zilk.watcher",' + #10 + '    "ver": "1.0.0"' + #10 + '  }';
  L = '"zilk.launcher"';
  LO = '{' + #10 + '    "id": "zilk.launcher",' + #10 + '    "ver": "1.4.6"' + #10 + '  }';
begin
  CheckRemoval('text, first', '[' + #10 + '  ' + L + ',' + #10 + '  ' + W + #10 + ']' + #10,
    '[' + #10 + '  ' + #10 + '  ' + W + #10 + ']' + #10, False);
  CheckRemoval('text, middle', '[' + #10 + '  "x",' + #10 + '  ' + L + ',' + #10 + '  "y"' + #10 + ']',
    '[' + #10 + '  "x",' + #10 + '  ' + #10 + '  "y"' + #10 + ']', True);
  CheckRemoval('text, last', '[' + #10 + '  ' + W + ',' + #10 + '  ' + L + #10 + ']',
    '[' + #10 + '  ' + W + #10 + ']', False);
  CheckRemoval('text, alone', '[' + #10 + '  ' + L + #10 + ']', '[' + #10 + ']', True);
  CheckRemoval('object, first', '[' + #10 + '  ' + LO + ',' + #10 + '  ' + WO + #10 + ']',
    '[' + #10 + '  ' + #10 + '  ' + WO + #10 + ']', False);
  CheckRemoval('object, middle', '[' + #10 + '  ' + W + ',' + #10 + '  ' + LO + ',' + #10 + '  "z"' + #10 + ']',
    '[' + #10 + '  ' + W + ',' + #10 + '  ' + #10 + '  "z"' + #10 + ']', False);
  CheckRemoval('object, last', '[' + #10 + '  ' + WO + ',' + #10 + '  ' + LO + #10 + ']',
    '[' + #10 + '  ' + WO + #10 + ']', False);
  CheckRemoval('not listed', '[' + #10 + '  ' + W + #10 + ']', '[' + #10 + '  ' + W + #10 + ']', False);
  Fresh('REMOVEPRODUCTHERE: no file');
  Check(REMOVEPRODUCTHERE(), 'an unreadable registry holds no other product');
end;

procedure RemoveAnswers3(const Filename, Params: String);
begin
  if Params = '--remove-product zilk.launcher' then ExitCodes.Values[Lowercase(Exe)] := '3';
end;

procedure TestUninstall;
const
  UninstallKey = 'hkcu\software\microsoft\windows\currentversion\uninstall\{d04b8e62-1a7c-4f93-b5e8-37c9f60d21ab}_is1';
  Uninstaller = 'C:\Users\u\AppData\Local\Programs\ZILK\uninstall\agent\unins000.exe';
begin
  Fresh('the last product: the agent answers 3 and is uninstalled');
  AddFile(Exe, 'exe');
  AddFile(Upia, 'exe');
  AddFile(Uninstaller, 'exe');
  ExitCodes.Values[Lowercase(Exe)] := '3';
  RegKeys.Add(UninstallKey);
  RegValues.Values[UninstallKey + '|uninstallstring'] := '"' + Uninstaller + '"';
  Check(InitializeUninstall(), 'goes on');
  CurUninstallStepChanged(usUninstall);
  CheckEq(Joined(ExecCalls), Upia + '|/remove "ZILK Launcher"|0|1 / ' + Exe +
    '|--remove-product zilk.launcher|0|1 / ' + Uninstaller + '|/VERYSILENT /SUPPRESSMSGBOXES /NORESTART|0|1',
    'runs');

  Fresh('another product left: the agent stays');
  AddFile(Exe, 'exe');
  RegKeys.Add(UninstallKey);
  RegValues.Values[UninstallKey + '|uninstallstring'] := '"' + Uninstaller + '"';
  CurUninstallStepChanged(usUninstall);
  Check(Pos(Uninstaller, Joined(ExecCalls)) = 0, 'not uninstalled');

  Fresh('remove-product fails with 1');
  AddFile(Exe, 'exe');
  ExitCodes.Values[Lowercase(Exe)] := '1';
  AddFile(Products, '["zilk.launcher"]');
  CurUninstallStepChanged(usUninstall);
  CheckEq(Joined(ExecCalls), Exe + '|--remove-product zilk.launcher|0|1', 'the agent is kept');

  Fresh('no agent executable, only the Launcher listed');
  AddFile(Products, '[' + #10 + '  "zilk.launcher"' + #10 + ']');
  RegKeys.Add('hkcu\software\classes\zilk');
  RegKeys.Add('hkcu\software\classes\zilk\shell\open\command');
  CurUninstallStepChanged(usUninstall);
  CheckEq(FileText(Products), '[' + #10 + ']', 'entry removed by the installer itself');
  Check(not RegKeyExists(HKCU, 'Software\Classes\zilk\shell\open\command'), 'link class removed');
  Check(not RegKeyExists(HKCU, 'Software\Classes\zilk'), 'link class removed');

  Fresh('no agent executable, another product listed');
  AddFile(Products, '["zilk.launcher", "zilk.watcher"]');
  RegKeys.Add('hkcu\software\classes\zilk');
  CurUninstallStepChanged(usUninstall);
  CheckEq(FileText(Products), '[ "zilk.watcher"]', 'entry and its comma removed');
  Check(RegKeyExists(HKCU, 'Software\Classes\zilk'), 'the agent stays');

  Fresh('other uninstall steps do nothing');
  AddFile(Exe, 'exe');
  CurUninstallStepChanged(usPostUninstall);
  CheckInt(ExecCalls.Count, 0, 'nothing run');
end;

begin
  TestReadCustomDir;
  TestCustomCopies;
  TestQuit;
  TestInstallUxp;
  TestAgentNeeded;
  TestInstall;
  TestRemoveProduct;
  TestUninstall;
  Finish;
end.
