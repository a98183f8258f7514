/*
 * Feeds fixed tables of plain values to the rules that decide what becomes of files and folders a
 * removal could not delete, so no real file has to be locked. One table turns a delete error into
 * a kind of failure. Another passes the same list of fates to a tally, which gives the verdict on
 * the whole removal, and to a record of a folder's contents, which gives that folder's own fate.
 * The last two tell engine files from foreign ones by name, and network paths from local ones by
 * spelling.
 */
#include "core/removal/Leftovers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/removal/RemovalRules.h"
#include "payload/PayloadEntries.h"

namespace {

using namespace removal;

// Access denied is the ambiguous error: it counts as in use only when the file is not read-only
// and still opens for deletion. Changing either flag makes the failure lasting, whereas a sharing
// violation means in use even with the read-only flag set.
TEST(Leftovers, OnlyAFileInUseWaitsForTheNextStart) {
    struct Case {
        const char* what;
        std::uint32_t error;
        bool readOnly;
        bool opensForDeletion;
        DeleteFailure expected;
    };
    const Case cases[] = {
        {"gone meanwhile", kErrorFileNotFound, false, false, DeleteFailure::Gone},
        {"its folder gone", kErrorPathNotFound, false, false, DeleteFailure::Gone},
        {"held without delete sharing", kErrorSharingViolation, false, false, DeleteFailure::InUse},
        {"held, and read-only too", kErrorSharingViolation, true, false, DeleteFailure::InUse},
        // A loaded library or a running program: its rights allow deletion.
        {"mapped image", kErrorAccessDenied, false, true, DeleteFailure::InUse},
        {"read-only", kErrorAccessDenied, true, true, DeleteFailure::Lasting},
        {"no right to delete", kErrorAccessDenied, false, false, DeleteFailure::Lasting},
        {"another error", 1117, false, true, DeleteFailure::Lasting},  // an I/O device error
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyDeleteFailure(c.error, c.readOnly, c.opensForDeletion), c.expected) << c.what;
}

// The two results rank fates differently. A kept entry leaves the verdict alone but outranks a
// scheduled one for the folder: scheduled plus kept gives AtNextStart, yet the folder is Kept. A
// failed entry decides both.
TEST(Leftovers, VerdictAndFolderFateFollowWhatStays) {
    struct Case {
        std::vector<Fate> fates;
        Verdict verdict;
        Fate folder;  // of a folder that would not go, holding these
    };
    const Case cases[] = {
        {{}, Verdict::Complete, Fate::Failed},  // an empty folder that would not go
        {{Fate::Gone, Fate::Gone}, Verdict::Complete, Fate::Failed},
        {{Fate::Kept}, Verdict::Complete, Fate::Kept},
        {{Fate::Gone, Fate::Scheduled}, Verdict::AtNextStart, Fate::Scheduled},
        {{Fate::Scheduled, Fate::Kept}, Verdict::AtNextStart, Fate::Kept},
        {{Fate::Scheduled, Fate::Failed}, Verdict::Incomplete, Fate::Failed},
        {{Fate::Failed, Fate::Kept, Fate::Gone}, Verdict::Incomplete, Fate::Failed},
    };
    for (const Case& c : cases) {
        // Both collect fates, so each case needs fresh ones.
        Tally tally;
        Inside inside;
        for (Fate fate : c.fates) {
            tally.Note(fate);
            inside.Add(fate);
        }
        EXPECT_EQ(tally.Result(), c.verdict) << c.fates.size();
        EXPECT_EQ(FolderFate(inside, false), c.folder) << c.fates.size();
        // A program holding the folder itself changes only what had failed
        // for want of anything inside to wait for.
        const Fate held = c.folder == Fate::Failed && !inside.failed ? Fate::Scheduled : c.folder;
        // With the folder held, {} and {Gone, Gone} move from Failed to Scheduled, while
        // {Scheduled, Failed} stays Failed because inside.failed is set.
        EXPECT_EQ(FolderFate(inside, true), held) << c.fates.size();
    }
}

// Names match whole and in either case. The temporary pattern takes one to four hex digits after
// "old", so old1.tmp and oldffff.tmp pass but old.tmp and old12345.tmp do not.
TEST(Leftovers, EngineFileNamesAreThePayloadsAndTheUnzipLibrarysOwn) {
    // The names are std::wstring so that the last one keeps its 13 characters; a plain pointer
    // would end at the embedded null and read as IDAPI32.DLL.
    const std::pair<std::wstring, bool> cases[] = {
        {L"IDAPI32.DLL", true},
        {L"idapi32.dll", true},
        {L"IDAPI32.CFG", true},
        {L"BDEADMIN.CPL", true},
        {L"Morrant.exe", true},
        {L"DelMorrant.bat", true},
        {L"old1.tmp", true},
        {L"OLDA2F.TMP", true},
        {L"oldffff.tmp", true},
        {L"unz3C.tmp", true},
        {L"old.tmp", false},
        {L"old12345.tmp", false},
        {L"oldXY.tmp", false},
        {L"old12.tmp.txt", false},
        {L"older.tmp", false},
        {L"letter.docx", false},
        {L"IDAPI32.DLL.bak", false},
        {L"IDAPI32", false},
        {L"ÍDAPI32.DLL", false},
        {L"", false},
        {std::wstring(L"IDAPI32.DLL\0x", 13), false},
    };
    for (const auto& [name, engine] : cases)
        EXPECT_EQ(IsEngineFileName(name, PayloadFileNames()), engine) << std::string(name.begin(), name.end());
}

TEST(Leftovers, SharePathsAreToldByTheirForm) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"\\\\server\\share\\BDE", true},
        {L"//server/share/BDE", true},
        {L"\\/server\\share", true},
        {L"\\\\localhost\\c$\\BDE", true},
        {L"\\\\?\\UNC\\server\\s\\x", true},
        {L"\\\\?\\unc\\server\\s", true},
        {L"\\\\\\server\\share", true},
        {L"\\\\?\\C:\\BDE", false},
        {L"\\\\.\\C:\\BDE", false},
        {L"C:\\BDE", false},
        {L"\\BDE", false},
        {L"BDE", false},
    };
    for (const auto& [path, share] : cases)
        EXPECT_EQ(IsSharePath(path), share) << std::string(path, path + wcslen(path));
}

}  // namespace
