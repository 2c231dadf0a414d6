@echo off
rem Compiles the two installers on Windows, after the Windows build (build\windows) is in place.
rem Needs Inno Setup 6.7; ISCC is looked for in its default folder unless ISCC is set.
setlocal
if not defined ISCC set "ISCC=%ProgramFiles(x86)%\Inno Setup 6\ISCC.exe"
"%ISCC%" "%~dp0zilk-agent.iss" || exit /b 1
"%ISCC%" "%~dp0zilk-launcher.iss" || exit /b 1
