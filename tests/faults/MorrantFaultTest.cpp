// Morrant under Wine on registry contents that an installation never writes:
// "DLLPath" naming folders that must survive, values of other types, and
// keys that exist but cannot be opened. The removal must end in time, show
// what it is meant to show, and leave everything it must not touch.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Scoped.h"
#include "tests/faults/FaultSupport.h"
#include "tests/removal/PendingDeletions.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 10000;
const char kClosingHead[] = "Borland Database Engine wurde erfolgreich von Ihrem System entfernt.";

// An installation's traces, with a marker file in each folder that must stay.
struct Installation {
    std::string windows = WindowsFolder();
    std::string system = SystemFolder();
    std::string programFiles = ProgramFilesFolder();
    std::string installDir = programFiles + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
    std::string configFile = installDir + "IDAPI32.CFG";
    std::string engineFile = installDir + "IDAPI32.DLL";
    std::string applet = system + "\\BDEADMIN.cpl";
    std::string morrant = windows + "\\Morrant.exe";
    // Morrant's current directory, which a drive-relative path would name.
    std::string current = MakeTempFolder("current");
    std::vector<std::string> markers = {"C:\\marker.txt", windows + "\\marker.txt", system + "\\marker.txt",
                                        programFiles + "\\marker.txt", current + "\\marker.txt"};

    void LayOut() const {
        for (const std::string& folder :
             {programFiles + "\\Gemeinsame Dateien", programFiles + "\\Gemeinsame Dateien\\Borland Shared", installDir})
            CreateDirectoryA(folder.c_str(), nullptr);
        for (const std::string& file : markers)
            ASSERT_TRUE(WriteFile(file, "stays")) << file;
        ASSERT_TRUE(WriteFile(configFile, "configuration"));
        ASSERT_TRUE(WriteFile(engineFile, "engine"));
        ASSERT_TRUE(WriteFile(applet, "applet"));
        ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), morrant.c_str(), FALSE));
        // Without the batch file nothing is started on closing and the
        // executable stays for the next case.
        DeleteFileA((windows + "\\delmorrant.bat").c_str());
        DeleteTree(kEngineKey);
        ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", configFile));
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", installDir));
        ASSERT_TRUE(SetText(std::string(kEngineKey) + "\\Settings\\SYSTEM\\INIT", "LANGDRIVER", "DBWINWE0"));
        ASSERT_TRUE(SetText(kUninstallKey, "UninstallString", morrant));
    }

    void ExpectMarkersKept() const {
        for (const std::string& file : markers)
            EXPECT_TRUE(FileExists(file)) << file << " was removed";
    }
};

// Morrant started in `directory`, its window found; "Ja" clicked without
// waiting, so that a message box it opens can be read.
struct Removal {
    Process process;
    HWND form = nullptr;
    HWND label = nullptr;
    HWND ok = nullptr;

    Removal(const Installation& installation) : process(installation.morrant, "", installation.current) {
        form = WaitForWindow(process.Id(), "TForm1", "Deinstallation von BDE", kTimeout);
        HWND yes = form ? WaitForChild(form, "Button", "Ja", kTimeout) : nullptr;
        label = form ? WaitForChild(form, "BdeSetupLabel", "", kTimeout) : nullptr;
        ok = form ? WaitForChild(form, "Button", "OK", kTimeout) : nullptr;
        if (yes != nullptr)
            PostClick(yes);
    }
    bool Ready() const { return form != nullptr && label != nullptr && ok != nullptr; }
    // The closing text with "OK", then "OK" ends the program.
    void ExpectCompletedAndEnd() {
        ASSERT_TRUE(WaitUntil([&] { return IsVisible(ok); }, kTimeout)) << "no closing text";
        EXPECT_EQ(Text(label).rfind(kClosingHead, 0), 0u);
        Click(ok);
        EXPECT_TRUE(process.Wait(kTimeout));
    }
};

// Morrant run as deployment tools run it: "/autouninstall", its log, its exit code.
using faults::UnattendedRemoval;
UnattendedRemoval RemoveUnattended(const Installation& installation) {
    return faults::RemoveUnattended(installation.morrant, installation.current, kTimeout);
}

constexpr DWORD kFailed = 1603;
constexpr DWORD kRestartRequired = 3010;

// Ends the command interpreters of a clean-up when the test ends, also a
// failed one: under Wine a clean-up batch file never ends by itself.
struct InterpretersEnded {
    ~InterpretersEnded() { EndInterpreters(); }
};

TEST(MorrantFaults, WhatStaysIsScheduledOrKeepsTheKeys) {
    struct Case {
        const char* what;
        std::function<std::string(const Installation&)> hold;  // the file to hold without delete sharing
        DWORD readOnly;                                        // attributes for the engine file
        DWORD exitCode;
    };
    // A program holds the file with the loader's sharing (read and delete):
    // Wine deletes it once the program lets go (Windows renames a loaded
    // library aside instead; the in-process removal tests reproduce that).
    // Neither schedules the name a new installation uses.
    const Case cases[] = {
        {"the engine library loaded by a program", [](const Installation& i) { return i.engineFile; }, 0,
         kRestartRequired},
        {"the applet open in the control panel", [](const Installation& i) { return i.applet; }, 0, kRestartRequired},
        {"a read-only engine file", nullptr, FILE_ATTRIBUTE_READONLY, kFailed},
    };
    Installation installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        pending::Clear();
        if (c.readOnly != 0) {
            ASSERT_TRUE(SetFileAttributesA(installation.engineFile.c_str(), c.readOnly));
        }
        const std::string held = c.hold ? c.hold(installation) : std::string();
        UnattendedRemoval removal;
        {
            ScopedHandle file(held.empty()
                                  ? INVALID_HANDLE_VALUE
                                  : CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_EQ(file.IsValid(), !held.empty());
            removal = RemoveUnattended(installation);
        }
        ASSERT_TRUE(removal.ended);
        EXPECT_EQ(removal.exitCode, c.exitCode) << removal.log;
        installation.ExpectMarkersKept();
        if (c.exitCode == kRestartRequired) {
            // Everything else is gone now; the held file went when it was
            // let go, never scheduled under its name, and its folder goes at
            // the next start.
            EXPECT_FALSE(FileExists(held));
            EXPECT_EQ(pending::PlaceOf(held), -1) << removal.log;
            if (held == installation.engineFile) {
                EXPECT_GE(pending::PlaceOf(installation.installDir.substr(0, installation.installDir.size() - 1)), 0);
            }
            EXPECT_FALSE(KeyExists(kEngineKey));
            EXPECT_FALSE(KeyExists(kUninstallKey));
            EXPECT_NE(removal.log.find("it goes when the program that holds it lets go of it"), std::string::npos)
                << removal.log;
        } else {
            // Nothing finishes it: the removal fails and can be run again.
            EXPECT_TRUE(FileExists(installation.engineFile));
            EXPECT_FALSE(FileExists(installation.configFile));
            EXPECT_EQ(pending::PlaceOf(installation.engineFile), -1);
            EXPECT_TRUE(KeyExists(kEngineKey));
            EXPECT_TRUE(KeyExists(kUninstallKey));
            EXPECT_TRUE(FileExists(installation.morrant));
            EXPECT_NE(removal.log.find("IDAPI32.DLL\" stays: read-only, error 5"), std::string::npos) << removal.log;
            SetFileAttributesA(installation.engineFile.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

TEST(MorrantFaults, OnlyTheEnginesFilesLeaveAFolderOfOthers) {
    struct Case {
        const char* what;
        std::string folder;
        bool folderGoes;
    };
    const Case cases[] = {
        {"the public documents, with files of others", "C:\\users\\Public\\Documents", false},
        {"a folder of the engine's files only", "C:\\Engine elsewhere", true},
    };
    const std::vector<std::string> engines = {"IDAPI32.DLL", "blw32.dll", "IDAPI32.CFG", "old1A2B.tmp", "unzF.tmp"};
    const std::vector<std::string> others = {"Brief an Anna.txt", "IDAPI32.DLL.bak", "old12345.tmp",
                                             "Fotos\\urlaub.jpg"};
    Installation installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        CreateDirectoryA(c.folder.c_str(), nullptr);
        for (const std::string& name : engines)
            ASSERT_TRUE(WriteFile(c.folder + "\\" + name, "engine"));
        if (!c.folderGoes) {
            CreateDirectoryA((c.folder + "\\Fotos").c_str(), nullptr);
            for (const std::string& name : others)
                ASSERT_TRUE(WriteFile(c.folder + "\\" + name, "someone else's"));
        }
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", c.folder + "\\"));
        const UnattendedRemoval removal = RemoveUnattended(installation);
        ASSERT_TRUE(removal.ended);
        EXPECT_EQ(removal.exitCode, 0u) << removal.log;
        for (const std::string& name : engines)
            EXPECT_FALSE(FileExists(c.folder + "\\" + name)) << name;
        EXPECT_EQ(DirectoryExists(c.folder), !c.folderGoes);
        if (!c.folderGoes) {
            for (const std::string& name : others)
                EXPECT_TRUE(FileExists(c.folder + "\\" + name)) << name;
            EXPECT_NE(removal.log.find("Brief an Anna.txt\" kept: not the engine's"), std::string::npos) << removal.log;
        }
        // The installer's own configuration file goes wherever DLLPATH points.
        EXPECT_FALSE(FileExists(installation.configFile));
        EXPECT_TRUE(FileExists(installation.engineFile));  // in the installer's folder, which DLLPATH did not name
        installation.ExpectMarkersKept();
        EXPECT_FALSE(KeyExists(kEngineKey));
    }
}

TEST(MorrantFaults, ConfigurationFileOnlyWhereItBelongs) {
    struct Case {
        const char* what;
        std::string configFile;
        bool deleted;
    };
    Installation installation;
    const Case cases[] = {
        {"shared by others, outside the engine folder", "C:\\Shared\\IDAPI32.CFG", false},
        {"in a subfolder of the engine folder", installation.installDir + "Netz\\eigene.cfg", true},
        {"on a share", "\\\\localhost\\Shared\\IDAPI32.CFG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        CreateDirectoryA("C:\\Shared", nullptr);
        CreateDirectoryA((installation.installDir + "Netz").c_str(), nullptr);
        if (c.configFile[0] != '\\') {
            ASSERT_TRUE(WriteFile(c.configFile, "configuration"));
        }
        ASSERT_TRUE(SetText(kEngineKey, "CONFIGFILE01", c.configFile));
        const UnattendedRemoval removal = RemoveUnattended(installation);
        ASSERT_TRUE(removal.ended);
        EXPECT_EQ(removal.exitCode, 0u) << removal.log;
        if (c.configFile[0] != '\\') {
            EXPECT_EQ(FileExists(c.configFile), !c.deleted);
        }
        if (!c.deleted) {
            EXPECT_NE(removal.log.find("kept: the configuration file"), std::string::npos) << removal.log;
        }
        EXPECT_FALSE(DirectoryExists(installation.installDir));
        DeleteFileA(c.configFile.c_str());
    }
}

// Gives the drive `letter` the folder `unixFolder` with the kind `type`
// (DRIVE_REMOTE, DRIVE_CDROM, ...), as winecfg does it through Wine's mount
// manager (its own request, which Windows does not have); DRIVE_NO_ROOT_DIR
// takes the drive away again. The kind is what GetDriveType reports for it.
bool DefineWineDrive(wchar_t letter, DWORD type, const std::string& unixFolder) {
#pragma pack(push, 8)
    struct UnixDrive {
        ULONG size;
        ULONG type;
        ULONG fsType;
        DWORD serial;
        ULONGLONG unixDevice;
        WCHAR letter;
        USHORT mountPointOffset;
        USHORT deviceOffset;
        USHORT labelOffset;
    };
#pragma pack(pop)
    constexpr DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    std::vector<char> request(sizeof(UnixDrive) + unixFolder.size() + 1, '\0');
    UnixDrive drive{};
    drive.size = static_cast<ULONG>(request.size());
    drive.type = type;
    drive.letter = letter;
    drive.mountPointOffset = unixFolder.empty() ? 0 : static_cast<USHORT>(sizeof(UnixDrive));
    memcpy(request.data(), &drive, sizeof drive);
    memcpy(request.data() + sizeof drive, unixFolder.c_str(), unixFolder.size());
    const ScopedHandle manager(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD returned = 0;
    return manager &&
           DeviceIoControl(manager.Get(), kDefineUnixDrive, request.data(), drive.size, nullptr, 0, &returned, nullptr);
}

TEST(MorrantFaults, NothingIsRemovedOverTheNetworkOrFromARemovableVolume) {
    Installation installation;
    // An engine on a drive of another kind: a folder of the prefix's own,
    // reached through a drive letter the mount manager gives that kind.
    const std::string behind = "C:\\Drive behind";
    CreateDirectoryA(behind.c_str(), nullptr);
    const std::string unixFolder = UnixPath(behind);
    ASSERT_FALSE(unixFolder.empty());
    struct Case {
        const char* what;
        std::string dllPath;
        DWORD driveType;  // for the drive N:, or 0
        const char* logged;
    };
    const Case cases[] = {
        {"the installer's folder through the administrative share",
         "\\\\localhost\\C$" + installation.installDir.substr(2), 0, "on a network path"},
        {"a share", "\\\\fileserver\\BDE\\", 0, "on a network path"},
        {"a share in the long form", "\\\\?\\UNC\\fileserver\\BDE\\", 0, "on a network path"},
        {"a mapped network drive", "N:\\BDE\\", DRIVE_REMOTE, "on a network path"},
        {"a removable volume", "N:\\BDE\\", DRIVE_REMOVABLE, "on a removable volume"},
        {"an optical drive", "N:\\BDE\\", DRIVE_CDROM, "on a removable volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        std::string engineThere;
        if (c.driveType != 0) {
            ASSERT_TRUE(DefineWineDrive(L'n', c.driveType, unixFolder))
                << "the mount manager refused: " << GetLastError();
            ASSERT_EQ(GetDriveTypeA("N:\\"), c.driveType);
            CreateDirectoryA("N:\\BDE", nullptr);
            engineThere = "N:\\BDE\\IDAPI32.DLL";
            ASSERT_TRUE(WriteFile(engineThere, "engine"));
        }
        ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", c.dllPath));
        const UnattendedRemoval removal = RemoveUnattended(installation);
        if (c.driveType != 0)
            DefineWineDrive(L'n', DRIVE_NO_ROOT_DIR, "");
        ASSERT_TRUE(removal.ended);
        // Failed, with both keys kept: the administrator sees it and can run
        // the removal again once the engine's folder there is dealt with.
        EXPECT_EQ(removal.exitCode, kFailed) << removal.log;
        EXPECT_NE(removal.log.find(std::string(c.logged) + ", nothing removed there"), std::string::npos)
            << removal.log;
        if (!engineThere.empty()) {
            EXPECT_TRUE(FileExists(behind + "\\BDE\\IDAPI32.DLL"));
        }
        EXPECT_TRUE(FileExists(installation.engineFile));
        EXPECT_TRUE(KeyExists(kEngineKey));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        EXPECT_TRUE(FileExists(installation.morrant));
        installation.ExpectMarkersKept();
    }
}

TEST(MorrantFaults, AWaitingCleanUpNeverDeletesANewInstallation) {
    // Under Wine the clean-up batch file loops on after Morrant has ended (see
    // the README): a reinstallation can place Morrant.exe and the batch file
    // while it still runs. Its loop works in a folder of its own.
    const InterpretersEnded ended;
    Installation installation;
    installation.LayOut();
    const std::string batch = installation.windows + "\\delmorrant.bat";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), batch.c_str(), FALSE));
    const UnattendedRemoval removal = RemoveUnattended(installation);
    ASSERT_TRUE(removal.ended);
    ASSERT_EQ(removal.exitCode, 0u) << removal.log;
    const std::vector<DirectoryEntry> folders = ListDirectory(installation.windows, "~Morrant-*");
    ASSERT_EQ(folders.size(), 1u);
    const std::string own = installation.windows + "\\" + folders[0].name;
    ASSERT_TRUE(WaitUntil([&] { return !FileExists(own + "\\Morrant.exe"); }, kTimeout)) << "the batch file never ran";

    // The reinstallation, and a stand-in in the clean-up's folder that its
    // next pass deletes: once that has gone, the loop has seen the new files.
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_MORRANT_EXE).c_str(), installation.morrant.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), batch.c_str(), FALSE));
    ASSERT_TRUE(WriteFile(own + "\\Morrant.exe", "the next pass deletes this"));
    ASSERT_TRUE(
        WaitUntil([&] { return !FileExists(own + "\\Morrant.exe") || ProcessesNamed("cmd.exe").empty(); }, kTimeout));
    EXPECT_TRUE(FileExists(installation.morrant)) << "the new uninstaller was deleted";
    EXPECT_TRUE(FileExists(batch)) << "the new batch file was deleted";
    EndInterpreters();
    EXPECT_TRUE(WaitUntil([&] { return !DirectoryExists(own) || NamesIn(own).empty(); }, kTimeout));
    RemoveDirectoryA(own.c_str());
    DeleteFileA(batch.c_str());
}

TEST(MorrantFaults, DllPathNamingFoldersThatMustStay) {
    Installation installation;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"program-files folder", installation.programFiles},
        {"program-files folder with a backslash", installation.programFiles + "\\"},
        {"drive root by a forward slash", "C:/"},
        {"drive without a backslash", "C:"},
        {"root of the current drive", "\\"},
        {"drive root in the long-path form", "\\\\?\\C:\\"},
        {"current directory", "."},
    };
    for (const auto& [what, dllPath] : cases) {
        SCOPED_TRACE(what);
        installation.LayOut();
        ASSERT_TRUE(SetText(kEngineKey, "DLLPath", dllPath));
        Removal removal(installation);
        ASSERT_TRUE(removal.Ready());
        removal.ExpectCompletedAndEnd();
        installation.ExpectMarkersKept();
        EXPECT_TRUE(FileExists(installation.engineFile));  // below the program-files folder
        EXPECT_FALSE(FileExists(installation.configFile));
        EXPECT_FALSE(KeyExists(kEngineKey));
    }
}

// Every file below `folder`, hidden and system ones too.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const DirectoryEntry& entry : WalkTree(folder)) {
        if (!entry.IsDirectory())
            files.push_back(entry.name);
    }
    return files;
}

TEST(MorrantFaults, LinksToOtherFoldersAreNotFollowed) {
    Installation installation;
    // A folder of the user's, with hidden and system files and a subfolder.
    const std::string keep = "C:\\Keep";
    CreateDirectoryA(keep.c_str(), nullptr);
    CreateDirectoryA((keep + "\\Sub").c_str(), nullptr);
    for (const char* name : {"\\letter.txt", "\\hidden.txt", "\\system.dat", "\\Sub\\deep.txt"})
        ASSERT_TRUE(WriteFile(keep + name, "the user's"));
    SetFileAttributesA((keep + "\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA((keep + "\\system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM);
    const std::vector<std::string> kept = FilesBelow(keep);
    ASSERT_EQ(kept.size(), 4u);

    struct Case {
        const char* what;
        std::string link;     // made a link to C:\Keep
        std::string dllPath;  // empty: the installation's
    };
    const Case cases[] = {
        {"a link inside the engine folder", installation.installDir + "Keep", ""},
        {"DLLPath itself a link", "C:\\EngineLink", "C:\\EngineLink\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        ASSERT_TRUE(MakeSymbolicLink(keep, c.link)) << "this Wine cannot make a link";
        ASSERT_NE(GetFileAttributesA(c.link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
        if (!c.dllPath.empty()) {
            ASSERT_TRUE(SetText(kEngineKey, "DLLPATH", c.dllPath));
        }
        const UnattendedRemoval removal = RemoveUnattended(installation);
        ASSERT_TRUE(removal.ended);
        EXPECT_EQ(FilesBelow(keep), kept) << "files behind the link were deleted";
        installation.ExpectMarkersKept();
        EXPECT_EQ(FileExists(installation.engineFile), !c.dllPath.empty());
        if (GetFileAttributesA(c.link.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // The link removed as a link, as Windows removes it.
            EXPECT_EQ(removal.exitCode, 0u) << removal.log;
            EXPECT_FALSE(KeyExists(kEngineKey));
        } else {
            // Wine 8 cannot remove a directory link: it follows it even when
            // asked for the link itself, and the removal refuses what the
            // system places elsewhere (error 4395). The link stays, the log
            // says so, and the removal fails with both keys kept.
            EXPECT_EQ(removal.exitCode, kFailed) << removal.log;
            EXPECT_NE(removal.log.find("link cannot be removed"), std::string::npos) << removal.log;
            EXPECT_NE(removal.log.find("error 4395"), std::string::npos) << removal.log;
            EXPECT_TRUE(KeyExists(kEngineKey));
        }
    }
}

// Everything below `folder` as paths from it, directories with a backslash.
std::set<std::string> EntriesBelow(const std::string& folder) {
    std::set<std::string> entries;
    for (const DirectoryEntry& entry : WalkTree(folder))
        entries.insert(entry.name + (entry.IsDirectory() ? "\\" : ""));
    return entries;
}

TEST(MorrantFaults, ProtectedFoldersByAnyName) {
    Installation installation;
    struct Case {
        std::string what;
        std::string dllPath;
        std::string folder;  // what must keep every entry, as this test reaches it
    };
    std::vector<Case> cases = {
        {"a folder inside Windows that holds no protected one", installation.windows + "\\Fonts\\",
         installation.windows + "\\Fonts"},
        {"ProgramData", "C:\\ProgramData\\", "C:\\ProgramData"},
        {"the public profile", "C:\\users\\Public\\", "C:\\users\\Public"},
    };
    // "sysnative" is the 64-bit system folder as a 32-bit program on 64-bit
    // Windows reaches it (kind wow64). Elsewhere there is no such folder
    // (32-bit Windows; a 64-bit program does not see it): there a link to the
    // system folder is the other name, made with the system's ln.
    const std::string sysnative = installation.windows + "\\sysnative\\drivers";
    if (GetFileAttributesA(sysnative.c_str()) != INVALID_FILE_ATTRIBUTES) {
        cases.push_back({"the 64-bit drivers through sysnative", sysnative + "\\", sysnative});
    } else {
        ASSERT_TRUE(MakeSymbolicLink(installation.system, "C:\\System Alias")) << "this Wine cannot make a link";
        cases.push_back({"the system folder's drivers through a link", "C:\\System Alias\\drivers\\",
                         installation.system + "\\drivers"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        // A file of an engine's name too: what removes only the engine's files
        // from another folder would take it, were the folder not protected.
        const std::vector<std::string> planted = {c.folder + "\\kelvane-marker.txt", c.folder + "\\IDAPI32.DLL"};
        for (const std::string& file : planted)
            ASSERT_TRUE(WriteFile(file, "stays")) << file;
        const std::set<std::string> before = EntriesBelow(c.folder);
        ASSERT_GE(before.size(), 1u);
        ASSERT_TRUE(SetText(kEngineKey, "DLLPath", c.dllPath));
        Removal removal(installation);
        ASSERT_TRUE(removal.Ready());
        removal.ExpectCompletedAndEnd();
        EXPECT_EQ(EntriesBelow(c.folder), before);
        installation.ExpectMarkersKept();
        EXPECT_FALSE(KeyExists(kEngineKey));
        for (const std::string& file : planted)
            DeleteFileA(file.c_str());
    }
}

TEST(MorrantFaults, FullWidthNamesStayInTheEngineFolder) {
    // U+FF0E U+FF0E U+FF3C: the 8-bit listing's best-fit conversion (Wine
    // converts as Windows does) turns this folder's name into "..\victim",
    // which from the install folder's first level names a folder of the user's.
    Installation installation;
    installation.LayOut();
    const std::string above = installation.programFiles + "\\Gemeinsame Dateien\\Borland Shared";
    const std::wstring name = L"\xFF0E\xFF0E\xFF3Cvictim";
    ASSERT_TRUE(CreateDirectoryA((above + "\\victim").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteFile(above + "\\victim\\letter.txt", "the user's"));
    const std::wstring engineFolder(installation.installDir.begin(), installation.installDir.end());
    ASSERT_TRUE(CreateDirectoryW((engineFolder + name).c_str(), nullptr));
    {
        ScopedHandle file(CreateFileW((engineFolder + name + L"\\inside.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
    }
    Removal removal(installation);
    ASSERT_TRUE(removal.Ready());
    removal.ExpectCompletedAndEnd();
    EXPECT_TRUE(FileExists(above + "\\victim\\letter.txt"));
    EXPECT_FALSE(DirectoryExists(installation.installDir));
    installation.ExpectMarkersKept();
}

TEST(MorrantFaults, HostileBatchAssociationIsNeverUsed) {
    // See CleanUpStart.NeverGoesThroughTheUsersFileAssociation: on Windows the
    // shell would run the planted command; Wine's shell never asks it.
    const char marker[] = "C:\\hostile-association.txt";
    ASSERT_TRUE(PlantHostileBatchAssociation(marker));
    Installation installation;
    installation.LayOut();
    const std::string batch = installation.windows + "\\delmorrant.bat";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), batch.c_str(), FALSE));
    Removal removal(installation);
    ASSERT_TRUE(removal.Ready());
    removal.ExpectCompletedAndEnd();
    const SelfRemoval selfRemoval = AwaitSelfRemoval(installation.morrant, batch);
    EXPECT_TRUE(selfRemoval.executableGone) << "Morrant.exe still there";
    EXPECT_TRUE(selfRemoval.batchFileGone);
    EXPECT_FALSE(FileExists(marker)) << "the user's association ran";
}

TEST(MorrantFaults, CopyStartedElsewhereRunsOnlyTheWindowsFoldersBatchFile) {
    // A copy started from a downloads folder, which anybody may write: a batch
    // file planted beside it must not run (elevated, it would run as the
    // administrator); the installation's own batch file in the Windows folder does.
    const char marker[] = "C:\\planted-batch-ran.txt";
    Installation installation;
    installation.LayOut();
    const std::string batch = installation.windows + "\\delmorrant.bat";
    ASSERT_TRUE(CopyFileA(WinePath(KELVANE_DELMORRANT_BAT).c_str(), batch.c_str(), FALSE));
    const std::string downloads = MakeTempFolder("downloads");
    ASSERT_TRUE(WriteFile(downloads + "\\DelMorrant.bat", std::string("@echo planted> ") + marker + "\r\n"));
    const std::string installed = installation.morrant;
    installation.morrant = downloads + "\\Morrant.exe";
    ASSERT_TRUE(CopyFileA(installed.c_str(), installation.morrant.c_str(), FALSE));
    Removal removal(installation);
    ASSERT_TRUE(removal.Ready());
    removal.ExpectCompletedAndEnd();
    const SelfRemoval selfRemoval = AwaitSelfRemoval(installed, batch);
    EXPECT_TRUE(selfRemoval.executableGone) << "the installed Morrant.exe still there";
    EXPECT_TRUE(selfRemoval.batchFileGone);
    EXPECT_FALSE(FileExists(marker)) << "the planted batch file ran";
    EXPECT_TRUE(FileExists(installation.morrant)) << "the copy is the user's";
}

TEST(MorrantFaults, ValuesOfOtherTypes) {
    // The error box stops the removal before the keys go; every type but text
    // counts as another type.
    const DWORD number = 7;
    const char multi[] = "C:\\\0second\0";
    struct Case {
        const char* value;
        DWORD type;
        const void* data;
        DWORD size;
    };
    const Case cases[] = {
        {"CONFIGFILE01", REG_BINARY, "C:\\marker.txt", 14}, {"CONFIGFILE01", REG_MULTI_SZ, multi, sizeof multi},
        {"CONFIGFILE01", REG_NONE, &number, sizeof number}, {"DLLPath", REG_DWORD, &number, sizeof number},
        {"DLLPath", REG_MULTI_SZ, multi, sizeof multi},     {"DLLPath", REG_QWORD, "\0\0\0\0\0\0\0", 8},
    };
    Installation installation;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " of type " + std::to_string(c.type));
        installation.LayOut();
        ASSERT_TRUE(DeleteValue(kEngineKey, "DLLPATH"));
        ASSERT_TRUE(SetValue(kEngineKey, c.value, c.type, c.data, c.size));
        Removal removal(installation);
        ASSERT_TRUE(removal.Ready());
        HWND box = WaitForMessageBox(removal.process.Id(), kTimeout);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), std::string("Invalid data type for '") + c.value + "'.");
        PressMessageBoxOk(box);
        EXPECT_TRUE(KeyExists(kEngineKey));
        EXPECT_TRUE(KeyExists(kUninstallKey));
        EXPECT_TRUE(FileExists(installation.engineFile));
        installation.ExpectMarkersKept();
        PressCloseBox(removal.form);
        EXPECT_TRUE(removal.process.Wait(kTimeout));
    }
}

// Turns `path` (below HKEY_LOCAL_MACHINE) into a registry link to a key that
// does not exist: the key is there, but opening it fails.
bool MakeDanglingLink(const std::string& path) {
    DeleteTree(path);
    ScopedKey link;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                        KEY_ALL_ACCESS | kProgramsView, nullptr, link.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring target = L"\\Registry\\Machine\\Software\\Kelvane Test\\Nowhere";
    return RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                          static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Removes the link key itself; deleting by name would follow the link.
bool RemoveLink(const std::string& path) {
    using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
    const auto deleteKey = reinterpret_cast<NtDeleteKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    ScopedKey link;
    return deleteKey != nullptr &&
           RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS | kProgramsView,
                         link.Receive()) == ERROR_SUCCESS &&
           deleteKey(link.Get()) == 0;
}

TEST(MorrantFaults, KeysThatCannotBeOpenedAreSkipped) {
    Installation installation;
    struct Case {
        const char* what;
        std::string key;
        bool engineKept;  // the engine files and configuration stay
        bool linkStays;   // a link on the way is never entered; one at the key's own name goes as itself
    };
    const Case cases[] = {
        {"engine key", kEngineKey, true, false},
        {"uninstall key", kUninstallKey, false, false},
        {"Borland key", "Software\\Borland", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installation.LayOut();
        ASSERT_TRUE(MakeDanglingLink(c.key));
        {
            ScopedKey probe;
            ASSERT_FALSE(OpenMachineKey(c.key, KEY_ALL_ACCESS))
                << "the link opens: this Wine cannot make a key that fails to open";
        }
        Removal removal(installation);
        ASSERT_TRUE(removal.Ready());
        removal.ExpectCompletedAndEnd();
        EXPECT_FALSE(FileExists(installation.applet));
        EXPECT_EQ(FileExists(installation.configFile), c.engineKept);
        EXPECT_EQ(FileExists(installation.engineFile), c.engineKept);
        installation.ExpectMarkersKept();
        // The link itself is no key of ours to follow or remove.
        EXPECT_FALSE(KeyExists("Software\\Kelvane Test\\Nowhere"));

        EXPECT_EQ(RemoveLink(c.key), c.linkStays);
    }
}

}  // namespace
