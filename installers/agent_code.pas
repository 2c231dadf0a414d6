{ The agent installer's [Code] section. Before this file the script defines AGENTVERSION and
  includes shared_code.pas. It keeps no state of its own. }

function AGENTPATH(): String;
begin
  Result := ExpandConstant('{localappdata}\Programs\ZILK\zilk.exe');
end;

procedure QUITZILK();
begin
  QUITAGENT(AGENTPATH(), 'ZILK Agent did not quit; ending it');
end;

function InitializeSetup(): Boolean;
var
  Installed, Carried: Int64;
begin
  Result := True;
  if not GetPackedVersion(AGENTPATH(), Installed) then
    Exit;
  if not StrToVersion(AGENTVERSION, Carried) then
    Exit;
  if ComparePackedVersion(Installed, Carried) > 0 then begin
    Log('A newer ZILK Agent is installed; nothing to do');
    if not WizardSilent() then
      MsgBox('A newer version of ZILK Agent is already installed.', mbInformation, MB_OK);
    Result := False;
  end;
end;

function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Log('ZILK step: close');
  QUITZILK();
  Result := '';
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  Code: Integer;
begin
  if CurStep = ssInstall then
    Log('ZILK step: files');
  if CurStep = ssPostInstall then begin
    Log('ZILK step: finish');
    if RESTARTZILK() then
      ExecAsOriginalUser(AGENTPATH(), '', '', SW_SHOWNORMAL, ewNoWait, Code);
  end;
end;

{ The key of a known product by its place in the list, or '' past its end. }
function KNOWNPRODUCT(Index: Integer): String;
begin
  case Index of
    0: Result := 'launcher';
    1: Result := 'watcher';
    2: Result := 'dravine';
    3: Result := 'tobrin';
    4: Result := 'ostrane';
  else
    Result := '';
  end;
end;

function INSTALLEDPRODUCTS(var Count: Integer): String;
var
  Raw: AnsiString;
  Body, Name: String;
  I: Integer;
begin
  Result := '';
  Count := 0;
  if not LoadStringFromFile(ExpandConstant('{userappdata}\Zilk\products.json'), Raw) then
    Exit;
  Body := Raw;
  I := 0;
  while KNOWNPRODUCT(I) <> '' do begin
    if Pos('"zilk.' + KNOWNPRODUCT(I) + '"', Body) > 0 then begin
      Name := 'ZILK ' + Uppercase(Copy(KNOWNPRODUCT(I), 1, 1)) +
        Copy(KNOWNPRODUCT(I), 2, Length(KNOWNPRODUCT(I)) - 1);
      if Result = '' then
        Result := Name
      else
        Result := Result + ' and ' + Name;
      Count := Count + 1;
    end;
    I := I + 1;
  end;
  if (Count = 0) and (Pos('"zilk.', Body) > 0) then begin
    Result := 'Another ZILK product';
    Count := 1;
  end;
end;

function InitializeUninstall(): Boolean;
var
  Names, Question: String;
  Count: Integer;
begin
  Result := True;
  if not UninstallSilent() then begin
    Names := INSTALLEDPRODUCTS(Count);
    if Count > 0 then begin
      Question := Names + ' ';
      if Count = 1 then
        Question := Question + 'needs'
      else
        Question := Question + 'need';
      Question := Question + ' ZILK Agent and won''t work without it.' + #13#10 + #13#10 +
        'Uninstall ZILK Agent anyway? To get it back, download ZILK Agent from ' +
        AGENTDOWNLOADPAGE + ', or run ';
      if Count = 1 then
        Question := Question + 'its installer'
      else
        Question := Question + 'their installers';
      Question := Question + ' again.';
      Result := SuppressibleMsgBox(Question, mbConfirmation, MB_YESNO or MB_DEFBUTTON2, IDNO) = IDYES;
    end;
  end;
  if Result then
    QUITZILK();
end;
