/*
 * Writes journal records as bytes, reads them back and judges whether they may be acted on. Encode
 * and ParseBody mirror each other field by field, so a change to one needs the same change in the
 * other. Decode walks the file, checks length and checksum before it parses a body, and stops at
 * the first record that fails. What it returns is intact but not yet approved: WhyUntrusted then
 * compares the paths with the scope, and must be asked before any record is undone or completed.
 */
#include "core/journal/JournalRecords.h"

#include "core/text/CaseFold.h"
#include "core/zip/SmallInflate.h"

#include <array>

namespace journal {
namespace {

// A record's checksum: the CRC-32 of zip.
std::uint32_t Crc32(std::string_view bytes) {
    return zip::Crc32(0, bytes.data(), bytes.size());
}

// Lowest byte first, whatever the host: 300 becomes 2C 01 00 00.
void PutNumber(std::string& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// The length in front lets a text hold any byte, zeros and line breaks included, as registry data
// may.
void PutText(std::string& out, const std::string& text) {
    PutNumber(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads from a view it does not own. A failed read clears `ok`, which stays false, so a caller can
// read several fields in a row and check once at the end; until then the values mean nothing.
struct Reader {
    std::string_view rest;
    bool ok = true;

    std::uint32_t Number() {
        if (rest.size() < 4) {
            ok = false;
            return 0;
        }
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= std::uint32_t{static_cast<unsigned char>(rest[static_cast<size_t>(i)])} << (8 * i);
        rest.remove_prefix(4);
        return n;
    }
    std::string Text() {
        const std::uint32_t size = Number();
        // The size comes from the file, and substr would silently shorten a text that runs past
        // the end, so it is compared with what is left first.
        if (!ok || size > rest.size()) {
            ok = false;
            return {};
        }
        std::string text(rest.substr(0, size));
        rest.remove_prefix(size);
        return text;
    }
};

// May leave `record` partly filled when it returns false. Bytes left over after the last field are
// refused just like missing ones.
bool ParseBody(std::string_view body, Record& record) {
    if (body.empty())
        return false;
    const auto act = static_cast<unsigned char>(body[0]);
    // Relies on the acts being numbered without gaps from Folder to Commit; a new act after Commit
    // needs a new upper bound.
    if (act < static_cast<unsigned char>(Act::Folder) || act > static_cast<unsigned char>(Act::Commit))
        return false;
    record.act = static_cast<Act>(act);
    Reader reader{body.substr(1)};
    record.path = reader.Text();
    record.backup = reader.Text();
    record.temporary = reader.Text();
    record.name = reader.Text();
    record.had = reader.Number() != 0;
    record.type = reader.Number();
    record.data = reader.Text();
    return reader.ok && reader.rest.empty();
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A name of one level: no separator, no parent, no stream, no device path.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '\\' || c == '/' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

// A file counts if it is listed itself or lies directly in a listed folder. With the folder C:\X\,
// C:\X\a.dll passes, but C:\X\sub\a.dll and C:\X\.. do not.
bool IsFile(const std::string& path, const Scope& scope) {
    for (const std::string& file : scope.files) {
        if (EqualsIgnoringCase(path, file))
            return true;
    }
    for (const std::string& folder : scope.fileFolders) {
        if (StartsWithFolded(path, folder) && IsPlainName(std::string_view(path).substr(folder.size())))
            return true;
    }
    return false;
}

bool IsFolder(const std::string& path, const Scope& scope) {
    for (const std::string& folder : scope.folders) {
        if (EqualsIgnoringCase(path, folder))
            return true;
    }
    return false;
}

// Whether `path` is a table key or lies below one; with `orAbove`, also a
// key on the way to one.
bool IsKey(const std::string& path, const Scope& scope, bool orAbove) {
    // Empty levels are refused, so a path has one spelling apart from letter case.
    if (path.empty() || path.find("\\\\") != std::string::npos || path.front() == '\\' || path.back() == '\\')
        return false;
    for (const std::string& key : scope.keys) {
        // The added backslash keeps the match to whole levels: the key Software\Foo covers
        // Software\Foo\Bar but not Software\Foobar.
        if (EqualsIgnoringCase(path, key) || StartsWithFolded(path, key + "\\"))
            return true;
        if (orAbove && StartsWithFolded(key, path + "\\"))
            return true;
    }
    return false;
}

}  // namespace

// The length counts the body alone, and the checksum covers the body but not the length. With all
// texts empty the body is 29 bytes and the record 37.
std::string Encode(const Record& record) {
    std::string body(1, static_cast<char>(record.act));
    PutText(body, record.path);
    PutText(body, record.backup);
    PutText(body, record.temporary);
    PutText(body, record.name);
    PutNumber(body, record.had ? 1 : 0);
    PutNumber(body, record.type);
    PutText(body, record.data);
    std::string out;
    PutNumber(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    PutNumber(out, Crc32(body));
    return out;
}

Read Decode(std::string_view bytes) {
    Read read;
    if (bytes.substr(0, kJournalHeader.size()) != kJournalHeader) {
        // A header cut off is a journal whose first write never ended.
        read.damaged = !(bytes.size() < kJournalHeader.size() && kJournalHeader.substr(0, bytes.size()) == bytes);
        return read;
    }
    Reader reader{bytes.substr(kJournalHeader.size())};
    while (!reader.rest.empty()) {
        const std::uint32_t size = reader.Number();
        // Widened to 64 bits, since a damaged length of 0xFFFFFFFF plus the 4 checksum bytes would
        // wrap to 3 and pass.
        const bool whole = reader.ok && reader.rest.size() >= std::uint64_t{size} + 4;
        Record record;
        bool good = false;
        std::string_view body;
        if (whole) {
            body = reader.rest.substr(0, size);
            reader.rest.remove_prefix(size);
            // The checksum is compared first, so ParseBody sees only bodies that match theirs.
            good = reader.Number() == Crc32(body) && ParseBody(body, record);
        }
        if (!good) {
            // Only the last record may be torn; one followed by others was
            // written whole and changed since.
            read.damaged = whole && !reader.rest.empty();
            // The records before the bad one are kept in both cases, so a caller has to look at
            // `damaged` too. A length reaching past the end of the file counts as torn.
            return read;
        }
        read.records.push_back(std::move(record));
    }
    return read;
}

// Stops at the first offending record and names it, counting from 1.
std::string WhyUntrusted(const std::vector<Record>& records, const Scope& scope) {
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        const std::string at = "record " + std::to_string(i + 1) + ": ";
        // There is no default case: an act added without a case here would pass unchecked.
        switch (r.act) {
            case Act::Folder:
            case Act::Staging:
                if (!IsFolder(r.path, scope))
                    return at + "a folder outside the installation's places: " + r.path;
                break;
            case Act::Carved:
                if (!IsFile(r.path, scope))
                    return at + "a file outside the installation's places: " + r.path;
                break;
            case Act::BackUp:
                if (!IsFile(r.path, scope) || !IsFile(r.backup, scope))
                    return at + "a file outside the installation's places: " + r.path + ", " + r.backup;
                break;
            case Act::Place:
                // The backup may be empty here, because a new file need not replace an earlier
                // one; BackUp has no such exception.
                if (!IsFile(r.path, scope) || !IsFile(r.temporary, scope) ||
                    (!r.backup.empty() && !IsFile(r.backup, scope)))
                    return at + "a file outside the installation's places: " + r.path + ", " + r.temporary +
                           (r.backup.empty() ? "" : ", " + r.backup);
                break;
            case Act::Key:
                // Making a key can mean making its parents, so those are allowed here; values may
                // be written only in the listed keys and below them.
                if (!IsKey(r.path, scope, true))
                    return at + "a registry key outside the installation's keys: " + r.path;
                break;
            case Act::Value:
                if (!IsKey(r.path, scope, false))
                    return at + "a registry key outside the installation's keys: " + r.path;
                break;
            case Act::Commit:
                // The mark says that everything before it was done, so a record after it would
                // contradict it.
                if (i + 1 != records.size())
                    return at + "records follow the commit mark";
                break;
        }
    }
    return {};
}

}  // namespace journal
