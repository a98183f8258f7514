// The registry table alone: no Windows code, so that tools outside the program
// can read it too.
#include "EngineConfiguration.h"

const std::vector<ConfigurationStep>& EngineConfigurationSteps() {
    using V = ConfigurationValue;
    static const std::vector<ConfigurationStep> steps = {
        // The engine key itself, then dBASE's keys without closing in between.
        {"Software\\Borland\\Database Engine",
         {V{"CONFIGFILE01", "IDAPI32.CFG", ValueSource::InstallDirectory},
          V{"DLLPATH", "", ValueSource::InstallDirectory}, V{"RESOURCE", "0007"}, V{"SaveConfig", "WIN32"},
          V{"UseCount", "1"}},
         nullptr,
         false},
        {"Settings\\DRIVERS\\DBASE", {}, "TABLE CREATE", false},
        {"INIT", {V{"LANGDRIVER", "DBWINWE0"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\DBASE\\TABLE CREATE",
         {V{"LEVEL", "7"}, V{"MDX BLOCK SIZE", "1024"}, V{"MEMO FILE BLOCK SIZE", "1024"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\TABLE CREATE", {V{"LEVEL", "25"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\INIT",
         {V{"LANGDRIVER", "DBWINUS0"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        // LEVEL once more, with the same data: the table lists every write in the
        // order it happens, and writing it again leaves the same result.
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\FOXPRO\\TABLE CREATE", {V{"LEVEL", "25"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\MSACCESS\\DB OPEN",
         {V{"DATABASE NAME", "DRIVE:/PATH/DATABASE.MDB"}, V{"LANGDRIVER", ""}, V{"OPEN MODE", "READ/WRITE"},
          V{"SYSTEM DATABASE", ""}, V{"USER NAME", ""}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\MSACCESS\\INIT",
         {V{"DLL32", "IDDAO32.DLL"}, V{"DRIVER FLAGS", ""}, V{"TRACE MODE", "0"}, V{"TYPE", "SERVER"},
          V{"VERSION", "1.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\PARADOX\\INIT",
         {V{"LANGDRIVER", "ANSIINTL"}, V{"TYPE", "FILE"}, V{"VERSION", "4.0"}}},
        {"Software\\Borland\\Database Engine\\Settings\\DRIVERS\\PARADOX\\TABLE CREATE",
         {V{"BLOCK SIZE", "2048"}, V{"FILL FACTOR", "95"}, V{"LEVEL", "7"}, V{"STRICTINTEGRTY", "TRUE"}}},
        // The key only.
        {"Software\\Borland\\Database Engine\\Settings\\REPOSITORIES", {}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\DATE",
         {V{"FOURDIGITYEAR", "TRUE"}, V{"LEADINGZEROD", "TRUE"}, V{"LEADINGZEROM", "TRUE"}, V{"MODE", "1"},
          V{"SEPARATOR", "."}, V{"YEARBIASED", "FALSE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\DATUM",
         {V{"FOURDIGITYEAR", "FALSE"}, V{"LEADINGZEROD", "FALSE"}, V{"LEADINGZEROM", "FALSE"}, V{"MODE", "0"},
          V{"SEPARATOR", "/"}, V{"YEARBIASED", "TRUE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\NUMBER",
         {V{"DECIMALDIGITS", "2"}, V{"DECIMALSEPARATOR", ","}, V{"LEADINGZERON", "TRUE"}, V{"THOUSANDSEPARATOR", "."}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\FORMATS\\TIME",
         {V{"AMSTRING", "AM"}, V{"MILSECONDS", "FALSE"}, V{"PMSTRING", "PM"}, V{"SECONDS", "TRUE"},
          V{"TWELVEHOUR", "FALSE"}}},
        {"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT",
         {V{"AUTO ODBC", "FALSE"}, V{"DATA REPOSITORY", ""}, V{"DEFAULT DRIVER", "PARADOX"},
          V{"LANGDRIVER", "ANSIINTL"}, V{"LOCAL SHARE", "FALSE"}, V{"LOW MEMORY USAGE LIMIT", "32"},
          V{"MAXBUFSIZE", "2048"}, V{"MAXFILEHANDLES", "48"}, V{"MEMSIZE", "16"}, V{"MINBUFSIZE", "128"},
          V{"MTS POOLING", "FALSE"}, V{"SHAREDMEMLOCATION", ""}, V{"SHAREDMEMSIZE", "2048"}, V{"SQLQRYMODE", ""},
          V{"SYSFLAGS", "0"}, V{"VERSION", "4.0"}}},
        // The entry in the list of installed software.
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Borland Database Engine",
         {V{"DisplayName", "Borland Database Engine"}, V{"DisplayVersion", "5.0"},
          V{"UninstallString", "\\Morrant.exe", ValueSource::WindowsFolder}}},
    };
    return steps;
}
