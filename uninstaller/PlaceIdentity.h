// What a path names, asked of the system: a handle on the place itself, the
// path the system holds for it, its identity with that of every folder it
// lies in, and the kind of volume it lies on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/FileSystem.h"
#include "common/Scoped.h"
#include "core/removal/RemovalRules.h"

// A directory (or file) opened to ask what it is. `followLinks` false opens a
// link itself. Without FILE_SHARE_DELETE nobody can rename or remove it while
// the handle is held.
ScopedHandle OpenPlace(const std::wstring& path, bool followLinks, DWORD access = FILE_READ_ATTRIBUTES);

enum class Lookup { Found, Absent, Unresolved };

// Each local volume's serial number, once asked. The serial number is the
// slow question: the system answers it through the volume's device (under
// Wine about twenty server requests, against one for the file index and three
// for the device's name), and a removal asks it of a few hundred places on one
// or two volumes. The device of a local volume ("\Device\HarddiskVolume2")
// names one volume for as long as the system runs, so the answer cannot go
// stale; every place is still opened and its file index asked each time.
class VolumeSerials {
  public:
    // The volume serial number `device` was answered with, if it was asked.
    bool Find(const std::wstring& device, std::uint32_t& serial) const;
    void Remember(const std::wstring& device, std::uint32_t serial);

  private:
    std::vector<std::pair<std::wstring, std::uint32_t>> serials_;
};

// One removal run: while it exists (one at a time), every identity question
// of the process shares its volume serial numbers; without one, each question
// keeps its own.
class IdentityRun {
  public:
    IdentityRun();
    ~IdentityRun();
    IdentityRun(const IdentityRun&) = delete;
    IdentityRun& operator=(const IdentityRun&) = delete;
    // The run's serial numbers, nullptr outside a run.
    static VolumeSerials* CurrentSerials();

  private:
    VolumeSerials serials_;
    IdentityRun* previous_;
};

// The identities one question asks for: each folder above the places asked
// about once, by name (only for that question: a folder may be renamed or
// replaced between questions), and each volume's serial number as
// VolumeSerials holds it. The places asked about themselves are always opened.
class Identities {
  public:
    Identities();
    // With serial numbers of its own, whatever run is under way: for a
    // question asked on another thread.
    explicit Identities(VolumeSerials& serials);
    // As the free ChainOf below, from the same questions.
    Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath);
    // The identity of `path` itself (links followed), opened now, without the
    // folders above it: what tells whether a place is still the one it was.
    // Only a plain full path that leads to one is looked up.
    Lookup PlaceOf(const std::wstring& path, removal::PlaceId& id, std::wstring& finalPath);
    // The identity of the place open in `handle`; false when it cannot be told.
    bool IdentityOf(HANDLE handle, removal::PlaceId& id);

  private:
    Lookup Identify(const std::wstring& place, bool first, removal::PlaceId& id, std::wstring* finalPath);
    std::wstring LocalVolumeDevice(HANDLE handle);

    std::vector<std::pair<std::wstring, removal::PlaceId>> folders_;
    // The device each drive letter stood for, asked once per question.
    std::vector<std::pair<wchar_t, std::wstring>> drives_;
    VolumeSerials own_;  // used only outside a run
    VolumeSerials* serials_;
};

// The identity of `path` (links followed) and of every folder it lies in,
// both by its name and by its final path: an alias or a link on the way shows
// in the one, the folders really above it in the other. `chain[0]` is the
// place itself. Only a plain full path is looked up.
Lookup ChainOf(const std::wstring& path, std::vector<removal::PlaceId>& chain, std::wstring& finalPath);

// Whether `path` names the same file or folder as `other`, by identity; false
// when either cannot be found.
bool IsSamePlace(const std::wstring& path, const std::wstring& other);

// Whether the file or folder `path` lies, by identity, somewhere inside the
// folder `folder`.
bool LiesInside(const std::wstring& path, const std::wstring& folder);

// Where a path leads: the kinds of volume that a removal must not touch.
enum class VolumeKind { Local, Network, Removable };
// Judged by the path as written (a share, or a drive the system reports as
// remote, removable or an optical drive) and, when it exists, by the final
// path it leads to (a link to a share).
VolumeKind VolumeKindOf(const std::wstring& path);

// A folder the system reports, as the given function does (GetWindowsDirectoryW,
// GetSystemDirectoryW, ...); empty when it cannot tell.
std::wstring SystemPath(UINT(WINAPI* get)(LPWSTR, UINT));

// `path` without trailing separators, unless that would leave a drive ("C:").
std::wstring WithoutTrailingSeparators(std::wstring path);
