@echo off
cls
:sprung
del Morrant.exe > nul
if not exist morrant.exe del DelMorrant.bat > nul
if exist DelMorrant.bat goto sprung
cls
