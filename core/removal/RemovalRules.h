// Platform-neutral rules of the recursive directory removal: the attribute
// filter of a directory listing, which listed names the walk may act on, and
// the guard that keeps the removal away from roots and system folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace removal {

// Attribute bits of a directory entry, as the file system reports them.
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kHidden = 0x02;
constexpr std::uint32_t kSystem = 0x04;
constexpr std::uint32_t kVolumeLabel = 0x08;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kReparsePoint = 0x400;  // junction, symbolic link, mount point

// The listing of files: everything but directories (47).
constexpr std::uint32_t kFileListing = kReadOnly | kHidden | kSystem | kVolumeLabel | kArchive;
// The listing of subdirectories (16): leaves out hidden and system entries.
constexpr std::uint32_t kDirectoryListing = kDirectory;

// True when a listing started with `attributeSet` yields an entry carrying
// `entryAttributes`: the entry carries none of hidden, system, volume label and
// directory that the set lacks. Read-only, archive and all further bits never
// keep an entry out.
bool ListingYields(std::uint32_t entryAttributes, std::uint32_t attributeSet);

// Whether a file name matches a listing's file-name pattern, as the system's
// listing matches it: "*" any run of characters, "?" any one, letters of
// either case alike; "*" and "*.*" match every name, also names without a dot.
bool MatchesMask(std::wstring_view name, std::wstring_view mask);

// Whether a name that a directory listing gave may be appended to the
// directory's path and acted on: never an empty name, one made of dots and
// blanks only ("." and ".." in any spelling that the system would trim to
// them), nor one holding a path separator, a colon (a stream or a drive) or a
// control character. Such a name would lead out of the directory listed.
bool MayFollowName(const std::wstring& name);

// What the removal does with an entry that its listing of subdirectories
// yields (other than "." and ".."), and with the directory it is given.
enum class DirectoryStep {
    Enter,       // empty it and remove it (for a plain file: lists and removes nothing)
    RemoveLink,  // a reparse point: remove the link itself, never what it points at
};
// A reparse point is never entered, whatever it points at: a junction to the
// Windows folder inside the engine's directory must not have its files deleted.
DirectoryStep StepFor(std::uint32_t entryAttributes);

// ---- The guard ---------------------------------------------------------------

// Whether `path` is a full path written plainly enough that the place it names
// is the place its identity check finds: a drive path ("C:\..." or "C:/..."), a
// share path ("\\server\share\...") or either behind "\\?\" ("\\?\C:\...",
// "\\?\UNC\server\share\..."). Refused outright: every other "\\?\" and "\\.\"
// form ("\\?\GLOBALROOT\...", "\\?\Volume{...}\...", devices), administrative
// shares ("\\host\C$", "\\host\ADMIN$"), a colon after the drive ("::$" stream
// syntax), "." and ".." segments, a segment ending in a dot or a blank (the
// system trims those: "C:\Windows." is the Windows folder), wildcards, quotes,
// control characters, and any path that depends on a current directory ("C:",
// "C:BDE", "\BDE", "BDE").
bool IsPlainFullPath(const std::wstring& path);

// For a plain full path: the path itself without a trailing separator, then
// each folder it lies in, up to its root ("C:\", "\\server\share\",
// "\\?\C:\"). For "C:\A\B\": "C:\A\B", "C:\A", "C:\". A root gives only
// itself. Forward slashes count as separators outside the "\\?\" form.
std::vector<std::wstring> PathAndParents(const std::wstring& path);

// For a plain full path on a drive behind "\\?\" ("\\?\C:\A\B"): the same
// path without it ("C:\A\B") where both name one place, which they do unless
// a segment is a name the system reads as a device without the prefix ("CON",
// "NUL", "COM1", also with an extension or trailing blanks: "nul.txt");
// otherwise, and for every other path, the path itself.
std::wstring WithoutLongPrefixWhereSame(const std::wstring& path);

// True for a plain full path that names a drive's or a share's root.
bool IsRootPath(const std::wstring& path);

// True for a path that names a place on another computer by its share
// ("\\server\share\...", "\\?\UNC\server\share\...", also with
// slashes), whatever else it holds; device paths ("\\.\", other "\\?\"
// forms) are none. A mapped drive letter needs the system to tell.
bool IsSharePath(const std::wstring& path);

// The identity of a directory, the same by whatever name or link it is
// reached: the volume's serial number and the file's index on that volume.
struct PlaceId {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const PlaceId& other) const { return volume == other.volume && index == other.index; }
};

// The places that a removal must leave, by identity.
class ProtectedPlaces {
  public:
    // A folder kept itself, with every folder that contains it: `chain` is
    // the folder followed by the folders it lies in (in any order).
    void Keep(const std::vector<PlaceId>& chain);
    // A folder kept with everything inside it (the Windows folder), and every
    // folder that contains it.
    void KeepWithEverythingInside(const std::vector<PlaceId>& chain);
    // A folder that must be kept could not be resolved: nothing can be shown
    // safe then, so nothing may go.
    void MarkUnresolved() { complete_ = false; }

    // Whether the directory whose identity is chain[0], lying in the folders
    // chain[1...], may be removed: never when a kept folder could not be
    // resolved, never a kept folder, never anything inside a folder kept with
    // everything inside it. An empty chain names nothing known: refused.
    bool MayRemove(const std::vector<PlaceId>& chain) const;

  private:
    static bool Holds(const std::vector<PlaceId>& places, const PlaceId& place);
    std::vector<PlaceId> kept_;
    std::vector<PlaceId> keptWithInside_;
    bool complete_ = true;
};

}  // namespace removal
