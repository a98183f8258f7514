#include "uninstaller/EngineFolders.h"

#include <windows.h>

#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/FileSystem.h"
#include "common/HeldFolder.h"
#include "common/RunLog.h"
#include "common/Scoped.h"
#include "payload/PayloadEntries.h"
#include "uninstaller/DirectoryTree.h"
#include "uninstaller/PlaceIdentity.h"
#include "uninstaller/ProtectedPlaces.h"

namespace {

const char kConfigFileName[] = "IDAPI32.CFG";

const char* VolumeWords(VolumeKind kind) {
    return kind == VolumeKind::Network ? "on a network path" : "on a removable volume";
}

}  // namespace

FolderScope ScopeOf(const std::string& dllPath, const std::wstring& installerFolder) {
    const std::wstring wide = WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP));
    // Asked of the path as written before anything touches it: a share that
    // cannot be reached is refused as well.
    if (!dllPath.empty() && removal::IsSharePath(wide)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": " + VolumeWords(VolumeKind::Network) +
                      ", nothing removed there");
        return FolderScope::Refused;
    }
    // The system trims or reinterprets such a form ("BDE\." is BDE, a trailing
    // blank goes, "\\?\GLOBALROOT" bypasses the drive): what it names cannot
    // be judged, and the engine may lie there.
    if (!removal::IsPlainFullPath(wide)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) +
                      ": written in a form that is refused, nothing removed");
        return FolderScope::Refused;
    }
    if (!DirectoryExists(dllPath)) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": no such directory, nothing removed");
        return FolderScope::Nothing;
    }
    if (const VolumeKind kind = VolumeKindOf(wide); kind != VolumeKind::Local) {
        run_log::Line("DLL directory " + run_log::Path(dllPath) + ": " + VolumeWords(kind) + ", nothing removed there");
        return FolderScope::Refused;
    }
    // A link to a protected folder is protected too: the system's own links
    // ("Documents and Settings") stay.
    switch (GuardTreeRemoval(dllPath)) {
        case TreeGuard::May:
            break;
        case TreeGuard::Protected:
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": protected, nothing removed");
            return FolderScope::Protected;
        case TreeGuard::Unresolved:
            run_log::Line("DLL directory " + run_log::Path(dllPath) +
                          ": it, or a folder that must stay, cannot be resolved; nothing removed");
            return FolderScope::Refused;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FolderScope::Link;
    return !installerFolder.empty() && IsSamePlace(wide, installerFolder) ? FolderScope::EngineFolder
                                                                          : FolderScope::OtherFolder;
}

// A wide path in the 8-bit code page, empty when that cannot spell it.
std::string InCodePage(const std::wstring& path) {
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, &lossy);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()), narrow.data(),
                        length, nullptr, &lossy);
    return lossy ? std::string() : narrow;
}

// The configuration file goes only where it belongs to the engine: inside the
// folder that goes whole, or exactly where the installer writes it. A file
// elsewhere may serve others (a configuration shared by many computers).
// Where it lies is asked of the system, never read from the path's names: a
// folder on the way may be a link to anywhere.
void RemoveConfigFile(const std::string& configFile,
                      FolderScope scope,
                      const std::string& dllPath,
                      const std::wstring& installerFolder,
                      Deletions& deletions) {
    if (configFile.empty())
        return;
    const std::wstring wide = code_page::ToWide(configFile, CP_ACP);
    if (removal::IsSharePath(wide) || !removal::IsPlainFullPath(wide)) {
        deletions.Keep(wide, "the configuration file is not the engine's own (not a local full path)");
        return;
    }
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        run_log::Line("delete the configuration file " + run_log::Path(wide) + ": not there");
        return;
    }
    if (const VolumeKind kind = VolumeKindOf(wide); kind != VolumeKind::Local) {
        deletions.Keep(wide, std::string("the configuration file lies ") + VolumeWords(kind));
        return;
    }
    // Where it really lies, and its real folder, held so that it stays the
    // one that is checked until the file is deleted from it.
    std::wstring finalPath;
    if (const ScopedHandle file = OpenPlace(wide, true))
        finalPath = FinalPathOf(file.Get());
    const size_t separator = finalPath.find_last_of(L'\\');
    HeldEntry folder;
    const DWORD error = separator == std::wstring::npos
                            ? ERROR_PATH_NOT_FOUND
                            : OpenHeld(finalPath.substr(0, separator + 1), FILE_TRAVERSE, kHoldSharing, folder, false);
    if (error != 0) {
        deletions.Fail(wide, "the configuration file cannot be found where it lies", error);
        return;
    }
    const std::wstring name = finalPath.substr(separator + 1);
    const std::wstring engineFolder = code_page::ToWide(dllPath, CP_ACP);
    const bool insideEngineFolder = scope == FolderScope::EngineFolder &&
                                    (IsSamePlace(folder.path, engineFolder) || LiesInside(folder.path, engineFolder));
    // Asked only when the file is not inside the folder that goes whole.
    const bool installersOwn = !insideEngineFolder && !installerFolder.empty() &&
                               IsSamePlace(finalPath, installerFolder + code_page::ToWide(kConfigFileName, CP_ACP));
    if (!insideEngineFolder && !installersOwn) {
        const std::wstring where = WithoutLongPrefix(finalPath);
        const bool elsewhere = CompareStringOrdinal(where.c_str(), -1, wide.c_str(), -1, TRUE) != CSTR_EQUAL;
        deletions.Keep(wide, "the configuration file lies outside the engine's folder" +
                                 (elsewhere ? " (it lies at " + run_log::Path(where) + ")" : std::string()));
        return;
    }
    if (!MayRemoveDirectoryTree(InCodePage(folder.path))) {
        deletions.Keep(wide, "the configuration file lies in a folder that must stay");
        return;
    }
    deletions.DeleteEntry(folder, name, "the configuration file");
}

// The identity of the directory `dllPath` names, if there is one. The
// folders above it are the guard's question; this one only tells whether the
// directory is still the one that was judged.
std::optional<removal::PlaceId> IdentityOf(const std::string& dllPath) {
    removal::PlaceId id;
    std::wstring finalPath;
    if (Identities().PlaceOf(WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP)), id, finalPath) !=
        Lookup::Found)
        return std::nullopt;
    return id;
}

// `checked`: the identity the directory had while its scope was decided; the
// walk refuses a directory that is another one by then.
void RemoveDllDirectory(const std::string& dllPath,
                        FolderScope scope,
                        const std::optional<removal::PlaceId>& checked,
                        Deletions& deletions) {
    const std::wstring wide = WithoutTrailingSeparators(code_page::ToWide(dllPath, CP_ACP));
    TreeRemoval how;
    how.deletions = &deletions;
    how.checked = checked;
    if ((scope == FolderScope::EngineFolder || scope == FolderScope::OtherFolder) && !checked) {
        deletions.Fail(wide, "the DLL directory changed while it was checked, nothing removed there");
        return;
    }
    removal::Fate fate = removal::Fate::Gone;
    switch (scope) {
        case FolderScope::Nothing:
        case FolderScope::Protected:
            return;
        case FolderScope::Refused:
            deletions.Fail(wide, "the DLL directory is not removed there");
            return;
        case FolderScope::Link:
            fate = deletions.RemoveLink(wide);
            run_log::Line("DLL directory " + run_log::Path(dllPath) + " is a link: " +
                          (fate == removal::Fate::Gone ? "the link removed, nothing behind it" : "the link stays"));
            return;
        case FolderScope::EngineFolder:
            run_log::Line("DLL directory " + run_log::Path(dllPath) + ": the installer's folder, removed whole");
            break;
        case FolderScope::OtherFolder:
            run_log::Line("DLL directory " + run_log::Path(dllPath) +
                          ": not the installer's folder, only the engine's files go");
            how.recurse = false;
            how.chooses = [names = PayloadFileNames()](const std::wstring& name) {
                return removal::IsEngineFileName(name, names);
            };
            break;
    }
    fate = RemoveTree(wide, how);
    run_log::Line("remove the DLL directory " + run_log::Path(dllPath) + ": " +
                  (fate == removal::Fate::Gone        ? "ok"
                   : fate == removal::Fate::Scheduled ? "goes at the next start of Windows"
                   : fate == removal::Fate::Kept      ? "kept, it holds what is not the engine's"
                                                      : "failed, what could not be deleted stays"));
}
