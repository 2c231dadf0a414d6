{ The part of the [Code] section that both installers share. These files are written in the Pascal
  that the installer's script engine and Free Pascal (mode delphi) both accept, so that the flows
  can be run by the tests in installers/tests: no nested routines, no Inc or Break, no arrays. }

const
  AGENTMUTEX = 'Local\ZilkAgent';
  { The agent's notification-area window: only the agent that holds the single-instance lock
    makes one. The MCP relays that AI applications start are zilk.exe processes too, and have
    no window. }
  AGENTWINDOWCLASS = 'ZilkTray';
  SITE = 'https://zilk.app';
  AGENTDOWNLOADPAGE = 'https://zilk.app/agent';

function RESTARTZILK(): Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 1 to ParamCount do
    if CompareText(ParamStr(I), '/ZILKRESTART') = 0 then
      Result := True;
end;

{ Ends the process that owns the agent's window, and no other zilk.exe. An agent that holds
  its lock but has no window yet (it is still starting) is given ten more seconds to quit or to
  show its window; when it does neither, its files are left to the installer's own handling of
  files in use. }
procedure ENDAGENT();
var
  Wnd: HWND;
  Pid: Cardinal;
  Code, I: Integer;
begin
  for I := 1 to 50 do begin
    Wnd := FindWindowByClassName(AGENTWINDOWCLASS);
    Pid := 0;
    if Wnd <> 0 then
      GetWindowThreadProcessId(Wnd, Pid);
    if Pid <> 0 then begin
      Exec(ExpandConstant('{sys}\taskkill.exe'), '/F /PID ' + IntToStr(Pid), '', SW_HIDE,
        ewWaitUntilTerminated, Code);
      Exit;
    end;
    if not CheckForMutexes(AGENTMUTEX) then begin
      Log('The agent quit');
      Exit;
    end;
    if I = 1 then
      Log('No window of the running agent was found; waiting for it to quit');
    Sleep(200);
  end;
  Log('The agent still runs; its files are left to the installer''s handling of files in use');
end;

{ Asks the agent at Path to quit through its quit link, gives it ten seconds, then ends it. }
procedure QUITAGENT(const Path, NotQuitLine: String);
var
  I, Code: Integer;
begin
  if not CheckForMutexes(AGENTMUTEX) then
    Exit;
  if FileExists(Path) then
    Exec(Path, 'zilk://quit', '', SW_HIDE, ewWaitUntilTerminated, Code);
  for I := 1 to 50 do begin
    if not CheckForMutexes(AGENTMUTEX) then
      Exit;
    Sleep(200);
  end;
  Log(NotQuitLine);
  ENDAGENT();
  Sleep(500);
end;
