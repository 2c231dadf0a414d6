{ The Launcher installer's [Code] section. Before this file the script defines LAUNCHERVERSION,
  AGENTVERSION and UXPVERSION, and includes shared_code.pas. }

const
  AGENTUNINSTALLKEY = 'Software\Microsoft\Windows\CurrentVersion\Uninstall\{D04B8E62-1A7C-4F93-B5E8-37C9F60D21AB}_is1';
  LINKCLASSKEY = 'Software\Classes\zilk';
  UXPNAME = 'ZILK Launcher';

var
  CHOSENCUSTOMDIR: String;
  PREVIOUSCUSTOMDIR: String;

function CustomDir(Param: String): String;
begin
  Result := CHOSENCUSTOMDIR;
end;

function HasCustomDir(): Boolean;
begin
  Result := CHOSENCUSTOMDIR <> '';
end;

{ Whether a command-line parameter begins with Prefix, without regard to case. }
function PARAMGIVEN(const Prefix: String): Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 1 to ParamCount do
    if CompareText(Copy(ParamStr(I), 1, Length(Prefix)), Prefix) = 0 then
      Result := True;
end;

procedure READCUSTOMDIR();
begin
  PREVIOUSCUSTOMDIR := GetPreviousData('CustomDir', '');
  CHOSENCUSTOMDIR := ExpandConstant('{param:CUSTOMDIR|?}');
  { The switch with an empty value turns the folder off, whether the engine expands that value
    to nothing or to the default. }
  if CHOSENCUSTOMDIR = '?' then begin
    if PARAMGIVEN('/CUSTOMDIR=') then
      CHOSENCUSTOMDIR := ''
    else
      CHOSENCUSTOMDIR := PREVIOUSCUSTOMDIR;
  end;
  { A drive root keeps its backslash: "D:" alone names D:'s current folder. }
  CHOSENCUSTOMDIR := RemoveBackslashUnlessRoot(Trim(CHOSENCUSTOMDIR));
  if CHOSENCUSTOMDIR <> '' then
    Log('Copies of the plugins also go to ' + CHOSENCUSTOMDIR);
end;

procedure RegisterPreviousData(PreviousDataKey: Integer);
begin
  SetPreviousData(PreviousDataKey, 'CustomDir', CHOSENCUSTOMDIR);
end;

{ The folder of a drive root ends with its backslash already. }
function INFOLDER(const Folder, Name: String): String;
begin
  if (Length(Folder) > 0) and (Copy(Folder, Length(Folder), 1) = '\') then
    Result := Folder + Name
  else
    Result := Folder + '\' + Name;
end;

procedure REMOVECUSTOMCOPIES(const Folder: String);
var
  Attempt: Integer;
begin
  for Attempt := 1 to 5 do begin
    DelTree(INFOLDER(Folder, 'zilk.launcher.cep'), True, True, True);
    DelTree(INFOLDER(Folder, 'zilk.launcher.ae.cep'), True, True, True);
    DeleteFile(INFOLDER(Folder, 'zilk-launcher.ccx'));
    if not DirExists(INFOLDER(Folder, 'zilk.launcher.cep')) and
      not DirExists(INFOLDER(Folder, 'zilk.launcher.ae.cep')) and
      not FileExists(INFOLDER(Folder, 'zilk-launcher.ccx')) then
      Exit;
    if Attempt < 5 then
      Sleep(400);
  end;
  Log('Some plugin copies in ' + Folder + ' couldn''t be removed');
end;

procedure REMOVEOLDCUSTOMCOPIES();
begin
  if (PREVIOUSCUSTOMDIR = '') or (CompareText(PREVIOUSCUSTOMDIR, CHOSENCUSTOMDIR) = 0) then
    Exit;
  REMOVECUSTOMCOPIES(PREVIOUSCUSTOMDIR);
end;

procedure QUITZILK();
begin
  QUITAGENT(ExpandConstant('{app}\zilk.exe'), 'Zilk did not quit; ending it');
end;

function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Log('ZILK step: close');
  READCUSTOMDIR();
  QUITZILK();
  Result := '';
end;

function UPIAPATH(): String;
begin
  Result := ExpandConstant('{commoncf64}\Adobe\Adobe Desktop Common\RemoteComponents\UPI\UnifiedPluginInstallerAgent\UnifiedPluginInstallerAgent.exe');
end;

function INSTALLUXP(): Boolean;
var
  Code: Integer;
begin
  Result := False;
  if not FileExists(UPIAPATH()) then begin
    Log('UPIA not found: ' + UPIAPATH());
    Exit;
  end;
  Exec(UPIAPATH(), '/remove "' + UXPNAME + '"', '', SW_HIDE, ewWaitUntilTerminated, Code);
  if not Exec(UPIAPATH(), '/install "' + ExpandConstant('{app}\launcher\zilk-launcher.ccx') + '"',
    '', SW_HIDE, ewWaitUntilTerminated, Code) then
    Exit;
  Log(Format('UPIA /install exit code %d', [Code]));
  Result := (Code = 0) and
    DirExists(ExpandConstant('{userappdata}\Adobe\UXP\Plugins\External\zilk.launcher_' + UXPVERSION));
end;

function AGENTNEEDED(): Boolean;
var
  Installed, Carried: Int64;
begin
  Result := True;
  if not FileExists(ExpandConstant('{app}\zilk.exe')) then
    Exit;
  if not RegKeyExists(HKEY_CURRENT_USER, AGENTUNINSTALLKEY) then
    Exit;
  if not GetPackedVersion(ExpandConstant('{app}\zilk.exe'), Installed) then
    Exit;
  if not StrToVersion(AGENTVERSION, Carried) then
    Exit;
  Result := ComparePackedVersion(Installed, Carried) < 0;
end;

function INSTALLAGENT(): Boolean;
var
  Code: Integer;
begin
  if AGENTNEEDED() then begin
    Exec(ExpandConstant('{tmp}\ZILK-Agent-setup.exe'), '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-',
      '', SW_HIDE, ewWaitUntilTerminated, Code);
    Log(Format('ZILK Agent installer exit code %d', [Code]));
  end;
  Result := FileExists(ExpandConstant('{app}\zilk.exe'));
end;

procedure NOTICE(const Short, Long: String; Typ: TMsgBoxType);
begin
  Log('ZILK warning: ' + Short);
  SuppressibleMsgBox(Long, Typ, MB_OK, IDOK);
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  Code: Integer;
begin
  if CurStep = ssInstall then begin
    Log('ZILK step: files');
    REMOVEOLDCUSTOMCOPIES();
    if HasCustomDir() then
      REMOVECUSTOMCOPIES(CHOSENCUSTOMDIR);
  end;
  if CurStep <> ssPostInstall then
    Exit;

  Log('ZILK step: agent');
  if not INSTALLAGENT() then
    NOTICE('ZILK Agent couldn''t be installed, and ZILK Launcher needs it. Download it from ' +
      AGENTDOWNLOADPAGE + ', or run this installer again.',
      'ZILK Agent couldn''t be installed, and ZILK Launcher needs it.' + #13#10 + #13#10 +
      'Download ZILK Agent from ' + AGENTDOWNLOADPAGE + ', or run this installer again.', mbError);
  { Even when the agent could not be installed: an older one may still take the entry. }
  Exec(ExpandConstant('{app}\zilk.exe'), '--add-product zilk.launcher ' + LAUNCHERVERSION, '',
    SW_HIDE, ewWaitUntilTerminated, Code);
  if Code <> 0 then
    Log(Format('zilk.exe --add-product exit code %d', [Code]));

  Log('ZILK step: plugin');
  if WizardIsComponentSelected('premiere') then begin
    if not INSTALLUXP() then
      NOTICE('Creative Cloud couldn''t add the plugin for Premiere Pro 2025.6 and later. ' +
        'Open the Creative Cloud app and sign in, then run this installer again.',
        'Creative Cloud couldn''t install the plugin for Premiere Pro 2025.6 and later.' +
        #13#10 + #13#10 + 'Earlier versions of Premiere and After Effects are set up. ' +
        'To use ZILK Launcher in newer Premiere, open the Creative Cloud app, make sure you''re ' +
        'signed in and it''s up to date, then run this installer again.', mbInformation);
  end else if FileExists(UPIAPATH()) then
    Exec(UPIAPATH(), '/remove "' + UXPNAME + '"', '', SW_HIDE, ewWaitUntilTerminated, Code);

  Log('ZILK step: finish');
  if RESTARTZILK() then
    ExecAsOriginalUser(ExpandConstant('{app}\zilk.exe'), '', '', SW_SHOWNORMAL, ewNoWait, Code);
end;

function InitializeUninstall(): Boolean;
begin
  QUITZILK();
  Result := True;
end;

function ISSPACE(const C: String): Boolean;
begin
  Result := (C = ' ') or (C = #9) or (C = #13) or (C = #10);
end;

{ Takes the Launcher out of products.json as plain text, keeping every other byte. Gives whether
  no product of the family is left. }
function REMOVEPRODUCTHERE(): Boolean;
var
  Path: String;
  Raw: AnsiString;
  { Byte strings throughout, so that the rest of the file is written back as it was read. }
  Body, Head, Tail: AnsiString;
  C: String;
  Start, Finish, I: Integer;
begin
  Result := True;
  Path := ExpandConstant('{userappdata}\Zilk\products.json');
  if not LoadStringFromFile(Path, Raw) then
    Exit;
  Body := Raw;
  Start := Pos('"zilk.launcher"', Body);
  if Start > 0 then begin
    Finish := Start + Length('"zilk.launcher"') - 1;
    I := Start - 1;
    C := '';
    while (I >= 1) and (C = '') do begin
      if (Body[I] = '{') or (Body[I] = ',') or (Body[I] = '[') then
        C := Body[I]
      else
        I := I - 1;
    end;
    if C = '{' then begin
      Start := I;
      while (Finish < Length(Body)) and (Body[Finish] <> '}') do
        Finish := Finish + 1;
    end;
    Head := Copy(Body, 1, Start - 1);
    Tail := Copy(Body, Finish + 1, Length(Body) - Finish);
    I := 1;
    while (I <= Length(Tail)) and ISSPACE(Copy(Tail, I, 1)) do
      I := I + 1;
    if Copy(Tail, I, 1) = ',' then
      Tail := Copy(Tail, I + 1, Length(Tail) - I)
    else begin
      while (Length(Head) > 0) and ISSPACE(Copy(Head, Length(Head), 1)) do
        Head := Copy(Head, 1, Length(Head) - 1);
      if Copy(Head, Length(Head), 1) = ',' then
        Head := Copy(Head, 1, Length(Head) - 1);
    end;
    Body := Head + Tail;
    SaveStringToFile(Path, Body, False);
  end;
  Result := Pos('"zilk.', Body) = 0;
end;

procedure UNINSTALLAGENT();
var
  Command: String;
  Code, I: Integer;
begin
  if RegQueryStringValue(HKEY_CURRENT_USER, AGENTUNINSTALLKEY, 'UninstallString', Command) then begin
    I := Pos('"', Command);
    while I > 0 do begin
      Command := Copy(Command, 1, I - 1) + Copy(Command, I + 1, Length(Command) - I);
      I := Pos('"', Command);
    end;
    Exec(Command, '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART', '', SW_HIDE, ewWaitUntilTerminated, Code);
  end else begin
    DeleteFile(ExpandConstant('{app}\zilk.exe'));
    RegDeleteKeyIncludingSubkeys(HKEY_CURRENT_USER, LINKCLASSKEY);
  end;
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Code: Integer;
  NoneLeft: Boolean;
begin
  if CurUninstallStep <> usUninstall then
    Exit;
  if FileExists(UPIAPATH()) then
    Exec(UPIAPATH(), '/remove "' + UXPNAME + '"', '', SW_HIDE, ewWaitUntilTerminated, Code);
  if FileExists(ExpandConstant('{app}\zilk.exe')) and
    Exec(ExpandConstant('{app}\zilk.exe'), '--remove-product zilk.launcher', '', SW_HIDE,
      ewWaitUntilTerminated, Code) then
    NoneLeft := Code = 3
  else
    NoneLeft := REMOVEPRODUCTHERE();
  if NoneLeft then
    UNINSTALLAGENT();
end;
