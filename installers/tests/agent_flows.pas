{ The agent installer's [Code] flows, run over the stand-in of the installer's support
  functions. }
program agent_flows;

{$mode delphi}

uses
  Classes, innostub;

const
  AGENTVERSION = '1.4.6';

{$I ../shared_code.pas}
{$I ../agent_code.pas}
{$I checks.inc}

const
  Exe = 'C:\Users\u\AppData\Local\Programs\ZILK\zilk.exe';
  Products = 'C:\Users\u\AppData\Roaming\Zilk\products.json';
  Taskkill = 'C:\Windows\system32\taskkill.exe';
  NL = #13#10;

procedure Fresh(const Name: String);
begin
  ResetWorld;
  Scenario := Name;
  // The agent folder is named directly, whatever the app folder is.
  Constants.Values['app'] := 'C:\Elsewhere';
end;

procedure TestDowngradeGuard;
type
  TCase = record Name, Installed: String; Silent, Goes: Boolean; end;
const
  Cases: array[0..4] of TCase = (
    (Name: 'none installed'; Installed: ''; Silent: True; Goes: True),
    (Name: 'older'; Installed: '1.4.0'; Silent: True; Goes: True),
    (Name: 'same'; Installed: '1.4.6'; Silent: False; Goes: True),
    (Name: 'newer, silent'; Installed: '1.5.0'; Silent: True; Goes: False),
    (Name: 'newer, interactive'; Installed: '1.5.0'; Silent: False; Goes: False));
var
  I: Integer;
begin
  for I := Low(Cases) to High(Cases) do begin
    Fresh('InitializeSetup: ' + Cases[I].Name);
    if Cases[I].Silent then Params.Add('/VERYSILENT');
    if Cases[I].Installed <> '' then begin
      AddFile(Exe, 'exe');
      Versions.Values[Lowercase(Exe)] := Cases[I].Installed;
    end;
    Check(InitializeSetup() = Cases[I].Goes, 'goes on');
    Check(Logged('A newer ZILK Agent is installed; nothing to do') = not Cases[I].Goes, 'log');
    if Cases[I].Goes or Cases[I].Silent then
      CheckInt(MsgBoxes.Count, 0, 'no message box')
    else
      CheckEq(Joined(MsgBoxes), '0|0|A newer version of ZILK Agent is already installed.', 'box');
  end;
end;

procedure KillEnds(const Filename, Params: String);
begin
  if Filename = Taskkill then MutexHeld := False;
end;

procedure TestInstall;
var
  Ignored: Boolean;
begin
  Fresh('markers and the restart');
  AddFile(Exe, 'exe');
  Params.Add('/VERYSILENT');
  Params.Add('/ZilkRestart');
  PrepareToInstall(Ignored);
  CurStepChanged(ssInstall);
  CurStepChanged(ssPostInstall);
  CurStepChanged(ssDone);
  CheckEq(Joined(LogLines), 'ZILK step: close / ZILK step: files / ZILK step: finish', 'markers');
  CheckEq(Joined(ExecCalls), 'asuser:' + Exe + '||1|0', 'restart, not waited for');

  Fresh('no restart without the switch');
  AddFile(Exe, 'exe');
  CurStepChanged(ssPostInstall);
  CheckInt(ExecCalls.Count, 0, 'nothing run');

  Fresh('an agent that ignores its quit link');
  AddFile(Exe, 'exe');
  AddFile(Taskkill, 'exe');
  MutexHeld := True;
  AgentWindow := 5;
  AgentWindowPid := 900;
  OnExec := KillEnds;
  PrepareToInstall(Ignored);
  CheckEq(Joined(ExecCalls), Exe + '|zilk://quit|0|1 / ' + Taskkill + '|/F /PID 900|0|1', 'runs');
  Check(Logged('ZILK Agent did not quit; ending it'), 'logged');
  CheckInt(Slept, 10500, 'waited');
end;

procedure TestInstalledProducts;
type
  TCase = record Name, Contents, Names: String; Count: Integer; end;
const
  Cases: array[0..5] of TCase = (
    (Name: 'one'; Contents: '["zilk.launcher"]'; Names: 'ZILK Launcher'; Count: 1),
    (Name: 'two'; Contents: '["zilk.watcher", {"id": "zilk.launcher", "ver": "1.4.6"}]';
      Names: 'ZILK Launcher and ZILK Watcher'; Count: 2),
    (Name: 'three'; Contents: '["zilk.ostrane", "zilk.launcher", "zilk.watcher"]';
      Names: 'ZILK Launcher and ZILK Watcher and ZILK Ostrane'; Count: 3),
    (Name: 'unknown'; Contents: '["zilk.other"]'; Names: 'Another ZILK product'; Count: 1),
    (Name: 'none'; Contents: '[]'; Names: ''; Count: 0),
    (Name: 'no file'; Contents: '<none>'; Names: ''; Count: 0));
var
  I, Count: Integer;
begin
  for I := Low(Cases) to High(Cases) do begin
    Fresh('INSTALLEDPRODUCTS: ' + Cases[I].Name);
    if Cases[I].Contents <> '<none>' then AddFile(Products, Cases[I].Contents);
    Count := -1;
    CheckEq(INSTALLEDPRODUCTS(Count), Cases[I].Names, 'names');
    CheckInt(Count, Cases[I].Count, 'count');
  end;
end;

procedure TestUninstallQuestion;
const
  Tail = ' ZILK Agent and won''t work without it.' + NL + NL +
    'Uninstall ZILK Agent anyway? To get it back, download ZILK Agent from https://zilk.app/agent, or run ';
begin
  Fresh('one product, answered No');
  MutexHeld := True;
  AddFile(Products, '["zilk.launcher"]');
  MsgBoxAnswer := IDNO;
  Check(not InitializeUninstall(), 'stops');
  CheckEq(Joined(MsgBoxes), '1|' + IntToStr(MB_YESNO or MB_DEFBUTTON2) + '|' + IntToStr(IDNO) +
    '|ZILK Launcher needs' + Tail + 'its installer again.', 'question');
  CheckInt(ExecCalls.Count, 0, 'the agent is not asked to quit');

  Fresh('two products, answered Yes');
  AddFile(Products, '["zilk.launcher", "zilk.watcher"]');
  MsgBoxAnswer := IDYES;
  Check(InitializeUninstall(), 'goes on');
  CheckEq(Joined(MsgBoxes), '1|' + IntToStr(MB_YESNO or MB_DEFBUTTON2) + '|' + IntToStr(IDNO) +
    '|ZILK Launcher and ZILK Watcher need' + Tail + 'their installers again.', 'question');

  Fresh('silent: no question');
  Params.Add('/VERYSILENT');
  AddFile(Products, '["zilk.launcher"]');
  Check(InitializeUninstall(), 'goes on');
  CheckInt(MsgBoxes.Count, 0, 'no question');

  Fresh('no products file: no question');
  Check(InitializeUninstall(), 'goes on');
  CheckInt(MsgBoxes.Count, 0, 'no question');
end;

begin
  TestDowngradeGuard;
  TestInstall;
  TestInstalledProducts;
  TestUninstallQuestion;
  Finish;
end.
