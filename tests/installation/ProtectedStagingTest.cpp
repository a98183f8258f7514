// What an installation stages and then loads, with administrator rights (every
// process under Wine has them): the staging and backup folders are made with
// the protected access list whatever the engine folder lets others do, and
// the final check never loads the engine from a folder others may change;
// the installation then ends as its files and registry say.
//
// Wine keeps only a file's mode bits of its access list: a folder made with
// the protected list cannot be told from another there, and nothing keeps a
// user's process out. What the system makes of the list (Windows hands down
// the entries of a folder unless the list is protected) is shown natively
// (SecurityRules.WhatAFolderHandsDownAndWhatAProtectedListKeepsOut); here the
// folder creation and each placed file's reset to inherit are watched through
// their seam, and a user's library is put
// in place of the installed one through the seam before the in-place check,
// as a user could where the engine folder lets them.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/CodePage.h"
#include "common/ExitCodes.h"
#include "common/Ownership.h"
#include "common/ProtectedFolder.h"
#include "common/RunLog.h"
#include "core/layout/InstallLayout.h"
#include "core/security/SecurityRules.h"
#include "installer/EngineProbe.h"
#include "installer/InstallSequence.h"
#include "tests/carving/RecordedImage.h"
#include "tests/installation/InProcessInstall.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"
#include "zipmaster/ZipMaster.h"

namespace {

using namespace wine_test;

constexpr DWORD kTimeout = 60000;

std::string InstallDir() {
    return ProgramFilesFolder() + "\\Gemeinsame Dateien\\Borland Shared\\BDE\\";
}

// The install directory's levels, the last with `sddl` as its access list
// when one is given (a folder an earlier installer left so).
void MakeEngineFolder(const char* sddl = nullptr) {
    std::string folder = ProgramFilesFolder();
    for (const char* level : {"\\Gemeinsame Dateien", "\\Borland Shared", "\\BDE"}) {
        folder += level;
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    if (sddl == nullptr)
        return;
    ScopedLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.Receive(), nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.Get(), &present, &list, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, list, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
}

// Who else may change the folder, as the rules read its access list now.
security_rules::Verdict JudgedFolder(const std::string& folder) {
    const ScopedHandle held(CreateFileA(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    security_rules::Descriptor descriptor;
    DWORD error = 0;
    EXPECT_TRUE(held && ReadSecurity(held.Get(), SE_FILE_OBJECT, descriptor, error)) << folder;
    return security_rules::JudgeLoadPlace(descriptor, security_rules::Kind::Folder, {ThisRun().userSid});
}

// The installation in-process, then its final check, with the log's text.
struct InProcessRun {
    InstallOutcome outcome;
    bool checked = false;
    std::string log;
};
InProcessRun InstallInProcess(const std::string& name) {
    const std::string log = MakeTempFolder("staging-logs") + "\\" + name + ".log";
    EXPECT_TRUE(run_log::Open(code_page::ToWide(log, CP_ACP)));
    QuietHost host;
    auto component = std::make_unique<TZipMaster>(host);
    component->SetExtrOptions({ExtrOverWrite});
    InProcessRun run;
    run.outcome = RunInstallSteps(component, RecordedImage(WinePath(KELVANE_INSTALLER_IMAGE)));
    EngineProbe probe;
    run.checked = CheckInstalledEngine(probe, run.outcome.installDirectory);
    probe.ReleaseEngine();
    run_log::Finish(Outcome::Done);
    run.log = ReadFileText(log);
    return run;
}

std::string Upper(std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::vector<std::pair<std::string, std::string>> g_made;

TEST(ProtectedStaging, StagingAndBackupFoldersAreMadeWithTheProtectedListAndPlacedFilesInherit) {
    // An upgrade, so that the backup folder is made too; the install
    // directory's levels above are made as any folder there.
    MakeEngineFolder();
    ASSERT_TRUE(WriteFile(InstallDir() + "IDAPI32.DLL", "an older engine"));
    g_made.clear();
    SetAccessObserver([](const std::string& path, const std::string& list) { g_made.emplace_back(path, list); });
    const InProcessRun run = InstallInProcess("upgrade");
    SetAccessObserver(nullptr);
    ASSERT_FALSE(run.outcome.failure.has_value()) << DescribeFailure(*run.outcome.failure) << "\n" << run.log;
    const std::string list = security_rules::AccessListText(security_rules::ProtectedFolder());
    // The folders with the protected list; every file placed, where it now
    // lies, set to take what its folder hands down.
    std::vector<std::pair<std::string, std::string>> folders;
    std::set<std::string> inheriting;
    for (const auto& [path, made] : g_made) {
        if (made.empty())
            inheriting.insert(Upper(path));
        else
            folders.emplace_back(path, made);
    }
    const std::vector<std::pair<std::string, std::string>> expectedFolders = {
        {InstallDir() + kStagingFolderName + "\\", list}, {InstallDir() + kBackupFolderName + "\\", list}};
    EXPECT_EQ(folders, expectedFolders);
    std::set<std::string> expected = {Upper(SystemFolder() + "\\BDEADMIN.cpl"),
                                      Upper(WindowsFolder() + "\\Morrant.exe"),
                                      Upper(WindowsFolder() + "\\delmorrant.bat")};
    for (const std::string& name : NamesIn(InstallDir())) {
        if (FileExists(InstallDir() + name))
            expected.insert(Upper(InstallDir() + name));
    }
    EXPECT_EQ(inheriting, expected);
}

TEST(ProtectedStaging, AnEngineFolderOthersMayChangeIsNotLoadedFromWhenElevated) {
    ASSERT_TRUE(ThisRun().elevated) << "every process under Wine has administrator rights";
    MakeEngineFolder(("D:(A;;FA;;;" + ThisRun().userSid + ")(A;;FA;;;WD)").c_str());
    ASSERT_EQ(JudgedFolder(InstallDir()).sid, security_rules::kEveryone);
    const std::string mark = WindowsFolder() + "\\Temp\\planted-engine-loaded";
    DeleteFileA(mark.c_str());
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", mark.c_str());
    // A user's library in place of the installed one, as anybody may write
    // it in that folder.
    SetBeforeInPlaceCheck([] {
        EXPECT_TRUE(CopyFileA(WinePath(KELVANE_ENGINE_PLANTED).c_str(), (InstallDir() + "IDAPI32.DLL").c_str(), FALSE));
    });
    const InProcessRun run = InstallInProcess("open-folder");
    SetBeforeInPlaceCheck(nullptr);
    SetEnvironmentVariableA("KELVANE_ENGINE_MARK", nullptr);

    ASSERT_FALSE(run.outcome.failure.has_value()) << DescribeFailure(*run.outcome.failure) << "\n" << run.log;
    EXPECT_TRUE(run.checked) << run.log;
    EXPECT_FALSE(FileExists(mark)) << "the user's library ran in the installer";
    EXPECT_EQ(GetModuleHandleA((InstallDir() + "IDAPI32.DLL").c_str()), nullptr);
    EXPECT_NE(run.log.find("engine probe: the engine is installed but not started, others may change its folder \"" +
                           InstallDir() + "\": S-1-1-0 (Everyone) may add files"),
              std::string::npos)
        << run.log;
    // The folder keeps the access list it had.
    EXPECT_EQ(JudgedFolder(InstallDir()).sid, security_rules::kEveryone);
}

TEST(ProtectedStaging, TheShippedProgramEndsWithZeroWithoutStartingTheEngineThere) {
    MakeEngineFolder(("D:(A;;FA;;;" + ThisRun().userSid + ")(A;;FA;;;WD)").c_str());
    const std::string log = WindowsFolder() + "\\Temp\\open-folder.log";
    const WatchedRun run = RunWatched(WinePath(KELVANE_INSTALLER_IMAGE), "/autoinstall \"/log=" + log + "\"", kTimeout);
    ASSERT_TRUE(run.ended);
    const std::string text = ReadFileText(log);
    EXPECT_EQ(run.exitCode, 0u) << text;
    EXPECT_NE(text.find("engine probe: the engine is installed but not started, others may change its folder"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("engine probe: the engine initialises"), std::string::npos) << text;
    EXPECT_TRUE(FileExists(InstallDir() + "IDAPI32.DLL"));
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_EQ(JudgedFolder(InstallDir()).sid, security_rules::kEveryone);
}

}  // namespace
