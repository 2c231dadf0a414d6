{ The installer's support functions, as the [Code] files of the two installers call them, over a
  small world held in memory: files and folders, registry keys and values, a mutex, the programs
  that can be run with their exit codes, the command line, the log and the message boxes. The
  tests arrange the world, run the [Code] functions and read back what happened. Nothing here
  touches the real file system, and Sleep only counts the time asked for; the world can change
  once that time reaches a point the test sets (the agent's lock let go, its window shown).
  Where the engine's documentation says how a function behaves, the stub does the same: a run
  is silent with /SILENT or /VERYSILENT among its parameters, and its message boxes are
  suppressed only with /SUPPRESSMSGBOXES as well. }
unit innostub;

{$mode delphi}

interface

uses
  Classes;

type
  HWND = PtrUInt;
  TExecWait = (ewNoWait, ewWaitUntilTerminated, ewWaitUntilIdle);
  TSetupStep = (ssInstall, ssPostInstall, ssDone);
  TUninstallStep = (usAppMutexCheck, usUninstall, usPostUninstall, usDone);
  TMsgBoxType = (mbInformation, mbConfirmation, mbError, mbCriticalError);
  { What a program does when it is run: the tests hook in effects of their own. }
  TExecHook = procedure(const Filename, Params: String);

const
  HKEY_CURRENT_USER = Integer($80000001);
  HKCU = HKEY_CURRENT_USER;
  SW_HIDE = 0;
  SW_SHOWNORMAL = 1;
  MB_OK = 0;
  MB_YESNO = 4;
  MB_DEFBUTTON1 = 0;
  MB_DEFBUTTON2 = $100;
  IDOK = 1;
  IDYES = 6;
  IDNO = 7;

var
  { The world. Paths compare without regard to case, as on Windows. }
  Files: TStringList;      { path=contents }
  Dirs: TStringList;
  RegKeys: TStringList;    { 'HKCU\subkey' }
  RegValues: TStringList;  { 'HKCU\subkey|name=data' }
  Versions: TStringList;   { path=packed version as a decimal number }
  Constants: TStringList;  { name=expansion, e.g. app=C:\Users\u\AppData\Local\Programs\ZILK }
  Params: TStringList;     { the command line after the program's name }
  ExitCodes: TStringList;  { program path=exit code, or 'fail' when it cannot start }
  Undeletable: TStringList;{ paths that DelTree and DeleteFile leave in place }
  MutexHeld: Boolean;
  MutexReleasedAt: Int64;  { the slept time from which the mutex is gone; -1: never }
  AgentWindow: HWND;       { 0: no agent window on the desktop }
  AgentWindowAt: Int64;    { the slept time from which the window is there }
  AgentWindowPid: Cardinal;
  (* Whether {param:NAME|default} expands a parameter given with an empty value to the
     default: the documentation leaves it open ("does not exist, or its value could not be
     determined"), so the scripts must work either way. *)
  EmptyParamGivesDefault: Boolean;
  SelectedComponents: String;
  MsgBoxAnswer: Integer;
  OnExec: TExecHook;

  { What happened. }
  LogLines: TStringList;
  ExecCalls: TStringList;  { 'path|params|show|wait' }
  MsgBoxes: TStringList;   { 'type|buttons|default|text' }
  Slept: Int64;
  PreviousData: TStringList;

procedure ResetWorld;
procedure AddFile(const Path, Contents: String);
function FileText(const Path: String): String;

{ The support functions. }
procedure Log(const S: String);
function Format(const Fmt: String; const Args: array of const): String;
function IntToStr(I: Int64): String;
function Trim(const S: String): String;
function CompareText(const A, B: String): Integer;
function Lowercase(const S: String): String;
function Uppercase(const S: String): String;
function RemoveBackslashUnlessRoot(const S: String): String;
function ExpandConstant(const S: String): String;
function FileExists(const Name: String): Boolean;
function DirExists(const Name: String): Boolean;
function DeleteFile(const Name: String): Boolean;
function DelTree(const Path: String; IsDir, DeleteFiles, DeleteSubdirsAlso: Boolean): Boolean;
function LoadStringFromFile(const FileName: String; var S: AnsiString): Boolean;
function SaveStringToFile(const FileName: String; const S: AnsiString; Append: Boolean): Boolean;
procedure Sleep(Milliseconds: LongInt);
function CheckForMutexes(const Mutexes: String): Boolean;
function Exec(const Filename, Params, WorkingDir: String; ShowCmd: Integer; Wait: TExecWait;
  var ResultCode: Integer): Boolean;
function ExecAsOriginalUser(const Filename, Params, WorkingDir: String; ShowCmd: Integer;
  Wait: TExecWait; var ResultCode: Integer): Boolean;
function ParamCount: Integer;
function ParamStr(Index: Integer): String;
function GetPreviousData(const ValueName, DefaultValueData: String): String;
function SetPreviousData(PreviousDataKey: Integer; const ValueName, ValueData: String): Boolean;
function RegKeyExists(RootKey: Integer; const SubKeyName: String): Boolean;
function RegQueryStringValue(RootKey: Integer; const SubKeyName, ValueName: String;
  var ResultStr: String): Boolean;
function RegDeleteKeyIncludingSubkeys(RootKey: Integer; const SubKeyName: String): Boolean;
function GetPackedVersion(const Filename: String; var Version: Int64): Boolean;
function StrToVersion(const Text: String; var Version: Int64): Boolean;
function ComparePackedVersion(V1, V2: Int64): Integer;
function SuppressibleMsgBox(const Text: String; Typ: TMsgBoxType; Buttons, Default: Integer): Integer;
function MsgBox(const Text: String; Typ: TMsgBoxType; Buttons: Integer): Integer;
function WizardIsComponentSelected(const Components: String): Boolean;
function WizardSilent: Boolean;
function UninstallSilent: Boolean;
function FindWindowByClassName(const ClassName: String): HWND;
function GetWindowThreadProcessId(Wnd: HWND; var ProcessId: Cardinal): Cardinal;

implementation

uses
  SysUtils, StrUtils;

function Key(const Path: String): String;
begin
  Result := SysUtils.LowerCase(Path);
end;

procedure ResetWorld;
begin
  Files.Clear; Dirs.Clear; RegKeys.Clear; RegValues.Clear; Versions.Clear; Constants.Clear;
  Params.Clear; ExitCodes.Clear; Undeletable.Clear; LogLines.Clear; ExecCalls.Clear;
  MsgBoxes.Clear; PreviousData.Clear;
  MutexHeld := False;
  MutexReleasedAt := -1;
  AgentWindow := 0;
  AgentWindowAt := 0;
  AgentWindowPid := 0;
  EmptyParamGivesDefault := False;
  SelectedComponents := '';
  MsgBoxAnswer := IDNO;
  OnExec := nil;
  Slept := 0;
  Constants.Values['app'] := 'C:\Users\u\AppData\Local\Programs\ZILK';
  Constants.Values['localappdata'] := 'C:\Users\u\AppData\Local';
  Constants.Values['userappdata'] := 'C:\Users\u\AppData\Roaming';
  Constants.Values['tmp'] := 'C:\Users\u\AppData\Local\Temp\is-1';
  Constants.Values['sys'] := 'C:\Windows\system32';
  Constants.Values['commoncf64'] := 'C:\Program Files\Common Files';
end;

procedure AddFile(const Path, Contents: String);
begin
  Files.Values[Key(Path)] := Contents;
end;

function FileText(const Path: String): String;
begin
  Result := Files.Values[Key(Path)];
end;

procedure Log(const S: String);
begin
  LogLines.Add(S);
end;

function Format(const Fmt: String; const Args: array of const): String;
begin
  Result := SysUtils.Format(Fmt, Args);
end;

function IntToStr(I: Int64): String;
begin
  Result := SysUtils.IntToStr(I);
end;

function Trim(const S: String): String;
begin
  Result := SysUtils.Trim(S);
end;

function CompareText(const A, B: String): Integer;
begin
  Result := SysUtils.CompareText(A, B);
end;

function Lowercase(const S: String): String;
begin
  Result := SysUtils.LowerCase(S);
end;

function Uppercase(const S: String): String;
begin
  Result := SysUtils.UpperCase(S);
end;

{ Every trailing slash and backslash goes, except one of a drive's root ("C:\" or "\"). }
function RemoveBackslashUnlessRoot(const S: String): String;
var
  Trailing: Char;
begin
  Result := S;
  Trailing := #0;
  while (Length(Result) > 0) and ((Result[Length(Result)] = '\') or (Result[Length(Result)] = '/')) do begin
    Trailing := Result[Length(Result)];
    Delete(Result, Length(Result), 1);
  end;
  if (Trailing <> #0) and ((Result = '') or ((Length(Result) = 2) and (Result[2] = ':'))) then
    Result := Result + Trailing;
end;

(* {name}, {name}\rest and {param:NAME|default}, as the installer expands them. *)
function ExpandConstant(const S: String): String;
var
  Open, Close, Bar, I: Integer;
  Name, Default, Value, Wanted: String;
  Found: Boolean;
begin
  Result := '';
  I := 1;
  while I <= Length(S) do begin
    if S[I] <> '{' then begin
      Result := Result + S[I];
      Inc(I);
      Continue;
    end;
    Open := I;
    Close := PosEx('}', S, Open);
    Name := Copy(S, Open + 1, Close - Open - 1);
    if AnsiStartsText('param:', Name) then begin
      Name := Copy(Name, 7, MaxInt);
      Bar := Pos('|', Name);
      Default := Copy(Name, Bar + 1, MaxInt);
      Name := Copy(Name, 1, Bar - 1);
      Wanted := '/' + SysUtils.LowerCase(Name) + '=';
      Found := False;
      for Bar := 0 to Params.Count - 1 do
        if AnsiStartsText(Wanted, Params[Bar]) then begin
          Value := Copy(Params[Bar], Length(Wanted) + 1, MaxInt);
          if (Length(Value) >= 2) and (Value[1] = '"') and (Value[Length(Value)] = '"') then
            Value := Copy(Value, 2, Length(Value) - 2);
          Found := True;
        end;
      if Found and ((Value <> '') or not EmptyParamGivesDefault) then
        Result := Result + Value
      else
        Result := Result + Default;
    end else begin
      if Constants.IndexOfName(Name) < 0 then
        raise Exception.Create('unknown constant {' + Name + '}');
      Result := Result + Constants.Values[Name];
    end;
    I := Close + 1;
  end;
end;

function FileExists(const Name: String): Boolean;
begin
  Result := Files.IndexOfName(Key(Name)) >= 0;
end;

function DirExists(const Name: String): Boolean;
begin
  Result := Dirs.IndexOf(Key(Name)) >= 0;
end;

function DeleteFile(const Name: String): Boolean;
var
  I: Integer;
begin
  I := Files.IndexOfName(Key(Name));
  Result := (I >= 0) and (Undeletable.IndexOf(Key(Name)) < 0);
  if Result then Files.Delete(I);
end;

function DelTree(const Path: String; IsDir, DeleteFiles, DeleteSubdirsAlso: Boolean): Boolean;
var
  I: Integer;
  Prefix: String;
begin
  Result := DirExists(Path) and (Undeletable.IndexOf(Key(Path)) < 0);
  if not Result then Exit;
  Prefix := Key(Path) + '\';
  Dirs.Delete(Dirs.IndexOf(Key(Path)));
  for I := Dirs.Count - 1 downto 0 do
    if AnsiStartsStr(Prefix, Dirs[I]) then Dirs.Delete(I);
  for I := Files.Count - 1 downto 0 do
    if AnsiStartsStr(Prefix, Files.Names[I]) then Files.Delete(I);
end;

function LoadStringFromFile(const FileName: String; var S: AnsiString): Boolean;
begin
  Result := FileExists(FileName);
  if Result then S := FileText(FileName);
end;

function SaveStringToFile(const FileName: String; const S: AnsiString; Append: Boolean): Boolean;
begin
  if Append then AddFile(FileName, FileText(FileName) + S) else AddFile(FileName, S);
  Result := True;
end;

procedure Sleep(Milliseconds: LongInt);
begin
  Slept := Slept + Milliseconds;
end;

function CheckForMutexes(const Mutexes: String): Boolean;
begin
  if Mutexes <> 'Local\ZilkAgent' then
    raise Exception.Create('unexpected mutex ' + Mutexes);
  Result := MutexHeld and ((MutexReleasedAt < 0) or (Slept < MutexReleasedAt));
end;

function Run(const Filename, Params: String; ShowCmd: Integer; Wait: TExecWait;
  var ResultCode: Integer): Boolean;
var
  Code: String;
begin
  ExecCalls.Add(Filename + '|' + Params + '|' + SysUtils.IntToStr(ShowCmd) + '|' +
    SysUtils.IntToStr(Ord(Wait)));
  Code := ExitCodes.Values[Key(Filename)];
  if (Code = 'fail') or (not FileExists(Filename) and (Code = '')) then begin
    ResultCode := 2; { the system's "file not found" }
    Result := False;
    Exit;
  end;
  if Assigned(OnExec) then OnExec(Filename, Params);
  if Code = '' then ResultCode := 0 else ResultCode := StrToInt(Code);
  Result := True;
end;

function Exec(const Filename, Params, WorkingDir: String; ShowCmd: Integer; Wait: TExecWait;
  var ResultCode: Integer): Boolean;
begin
  if WorkingDir <> '' then raise Exception.Create('Exec with a working folder');
  Result := Run(Filename, Params, ShowCmd, Wait, ResultCode);
end;

function ExecAsOriginalUser(const Filename, Params, WorkingDir: String; ShowCmd: Integer;
  Wait: TExecWait; var ResultCode: Integer): Boolean;
begin
  Result := Run('asuser:' + Filename, Params, ShowCmd, Wait, ResultCode);
end;

function ParamCount: Integer;
begin
  Result := Params.Count;
end;

function ParamStr(Index: Integer): String;
begin
  if Index = 0 then Result := 'setup.exe' else Result := Params[Index - 1];
end;

function GetPreviousData(const ValueName, DefaultValueData: String): String;
begin
  if PreviousData.IndexOfName(ValueName) >= 0 then
    Result := PreviousData.Values[ValueName]
  else
    Result := DefaultValueData;
end;

function SetPreviousData(PreviousDataKey: Integer; const ValueName, ValueData: String): Boolean;
begin
  PreviousData.Values[ValueName] := ValueData;
  Result := True;
end;

function RegPath(RootKey: Integer; const SubKeyName: String): String;
begin
  if RootKey <> HKEY_CURRENT_USER then raise Exception.Create('only HKCU is expected');
  Result := 'hkcu\' + SysUtils.LowerCase(SubKeyName);
end;

function RegKeyExists(RootKey: Integer; const SubKeyName: String): Boolean;
begin
  Result := RegKeys.IndexOf(RegPath(RootKey, SubKeyName)) >= 0;
end;

function RegQueryStringValue(RootKey: Integer; const SubKeyName, ValueName: String;
  var ResultStr: String): Boolean;
var
  Name: String;
begin
  Name := RegPath(RootKey, SubKeyName) + '|' + SysUtils.LowerCase(ValueName);
  Result := RegValues.IndexOfName(Name) >= 0;
  if Result then ResultStr := RegValues.Values[Name];
end;

function RegDeleteKeyIncludingSubkeys(RootKey: Integer; const SubKeyName: String): Boolean;
var
  I: Integer;
  Path: String;
begin
  Path := RegPath(RootKey, SubKeyName);
  Result := RegKeys.IndexOf(Path) >= 0;
  for I := RegKeys.Count - 1 downto 0 do
    if (RegKeys[I] = Path) or AnsiStartsStr(Path + '\', RegKeys[I]) then RegKeys.Delete(I);
  for I := RegValues.Count - 1 downto 0 do
    if AnsiStartsStr(Path + '|', RegValues.Names[I]) or
      AnsiStartsStr(Path + '\', RegValues.Names[I]) then RegValues.Delete(I);
end;

function StrToVersion(const Text: String; var Version: Int64): Boolean;
var
  Parts: TStringArray;
  I, N: Integer;
begin
  Parts := Text.Split(['.']);
  Result := (Length(Parts) >= 1) and (Length(Parts) <= 4);
  Version := 0;
  for I := 0 to 3 do begin
    N := 0;
    if I < Length(Parts) then
      if not TryStrToInt(Parts[I], N) or (N < 0) or (N > 65535) then Result := False;
    Version := (Version shl 16) or N;
  end;
end;

function GetPackedVersion(const Filename: String; var Version: Int64): Boolean;
begin
  Result := FileExists(Filename) and (Versions.IndexOfName(Key(Filename)) >= 0);
  if Result then Result := StrToVersion(Versions.Values[Key(Filename)], Version);
end;

function ComparePackedVersion(V1, V2: Int64): Integer;
begin
  if V1 < V2 then Result := -1 else if V1 > V2 then Result := 1 else Result := 0;
end;

function HasParam(const Name: String): Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 0 to Params.Count - 1 do
    if SysUtils.CompareText(Params[I], Name) = 0 then Result := True;
end;

function SuppressibleMsgBox(const Text: String; Typ: TMsgBoxType; Buttons, Default: Integer): Integer;
begin
  if WizardSilent and HasParam('/SUPPRESSMSGBOXES') then begin
    Result := Default;
    Exit;
  end;
  MsgBoxes.Add(SysUtils.IntToStr(Ord(Typ)) + '|' + SysUtils.IntToStr(Buttons) + '|' +
    SysUtils.IntToStr(Default) + '|' + Text);
  Result := MsgBoxAnswer;
end;

function MsgBox(const Text: String; Typ: TMsgBoxType; Buttons: Integer): Integer;
begin
  MsgBoxes.Add(SysUtils.IntToStr(Ord(Typ)) + '|' + SysUtils.IntToStr(Buttons) + '|' + Text);
  Result := MsgBoxAnswer;
end;

function WizardIsComponentSelected(const Components: String): Boolean;
begin
  Result := Pos(',' + Components + ',', ',' + SelectedComponents + ',') > 0;
end;

function WizardSilent: Boolean;
begin
  Result := HasParam('/SILENT') or HasParam('/VERYSILENT');
end;

function UninstallSilent: Boolean;
begin
  Result := WizardSilent;
end;

function FindWindowByClassName(const ClassName: String): HWND;
begin
  if (ClassName = 'ZilkTray') and (Slept >= AgentWindowAt) then Result := AgentWindow else Result := 0;
end;

function GetWindowThreadProcessId(Wnd: HWND; var ProcessId: Cardinal): Cardinal;
begin
  if (Wnd <> 0) and (Wnd = AgentWindow) and (Slept >= AgentWindowAt) then begin
    ProcessId := AgentWindowPid;
    Result := 1;
  end else begin
    ProcessId := 0;
    Result := 0;
  end;
end;

initialization
  Files := TStringList.Create;
  Dirs := TStringList.Create;
  RegKeys := TStringList.Create;
  RegValues := TStringList.Create;
  Versions := TStringList.Create;
  Constants := TStringList.Create;
  Params := TStringList.Create;
  ExitCodes := TStringList.Create;
  Undeletable := TStringList.Create;
  LogLines := TStringList.Create;
  ExecCalls := TStringList.Create;
  MsgBoxes := TStringList.Create;
  PreviousData := TStringList.Create;
  ResetWorld;
end.
