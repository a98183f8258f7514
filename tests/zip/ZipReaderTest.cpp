#include "core/zip/EntryName.h"
#include "core/zip/FileSource.h"
#include "core/zip/ZipFormat.h"
#include "core/zip/ZipReader.h"
#include "core/zip/ZipWriter.h"
#include "tests/zip/ZipSamples.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using zip::ZipError;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Produces the same bytes on each run from a linear congruential sequence, so expected contents
// can be rebuilt instead of stored. The unsigned 32-bit state wraps modulo 2^32, which is well
// defined.
Bytes Pattern(std::size_t size) {
    Bytes data(size);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245 + 12345;
        // Takes the high half of the state, since the low bits of such a sequence repeat with
        // short periods. The result lies in 'A' to 'h' (65 to 104). The first state is 3554416254,
        // its high half 54236, and 54236 % 40 = 36, so the first byte is 'e'.
        b = static_cast<unsigned char>((x >> 16) % 40 + 'A');  // compressible, not trivial
    }
    return data;
}

// Appends whatever arrives, in order, and accepts every chunk. Data accumulates across calls, so
// each extraction needs its own sink or the comparison would see two entries joined.
struct VectorSink : zip::ZipSink {
    Bytes data;
    bool Write(const unsigned char* p, std::size_t n) override {
        data.insert(data.end(), p, p + n);
        return true;
    }
};

// Stored-name positions of entry `index` in a writer-made archive, to patch them.
struct Offsets {
    // Absolute byte positions of the entry's local header, its central header and the end record.
    // Find fills them by position, so the order of the members matters.
    std::size_t local, central, end;
};
// Requires an archive that ends exactly with its end record: a comment or appended bytes would
// shift `end` and every value derived from it. `index` must be below the number of entries, as
// nothing here checks it.
Offsets Find(const Bytes& zip, std::size_t index) {
    const std::size_t end = zip.size() - zip::kEndRecordSize;
    std::size_t central = zip::Get32(&zip[end + 16]);
    // Steps over one central header and its name at a time, counting no extra field or comment.
    // For index 2 of kEntries the names skipped have 11 and 9 bytes, so the header lies 46 + 11 +
    // 46 + 9 = 112 bytes into the directory.
    for (std::size_t i = 0; i < index; ++i)
        central += zip::kCentralHeaderSize + zip::Get16(&zip[central + 28]);
    return {zip::Get32(&zip[central + 42]), central, end};
}

// The order is part of the tests: they address entries by index, and the damage cases patch entry
// 2. Its size of 300000 and its 12-character name are also written into those cases as plain
// numbers, so change them together. The empty entry covers extraction that yields no bytes.
const std::vector<std::pair<std::string, Bytes>> kEntries = {
    {"IDAPI32.CFG", Text("DRIVERS\0PARADOX")},
    {"empty.txt", {}},
    {"BDEADMIN.EXE", Pattern(300000)},
};

// Builds a new archive on each call, so a caller may damage its copy freely. Entries keep the
// order of kEntries, which puts the large one last, directly before the directory.
Bytes Archive() {
    zip::ZipWriter writer;
    for (const auto& [name, data] : kEntries)
        writer.Add(name, data);
    return writer.Finish();
}

TEST(ZipReader, RoundTripWithCommentAndAppendedBytes) {
    const Bytes plain = Archive();
    // Behind an archive comment, and with bytes appended behind the record
    // (as behind the payload in the installer image), the record is found.
    Bytes commented = plain;
    // The last two bytes of a record without comment are its comment length. It must equal the
    // five bytes appended next, so that they count as comment and not as trailing data.
    zip::Put16(&commented[commented.size() - 2], 5);
    for (char c : std::string("hello"))
        commented.push_back(static_cast<unsigned char>(c));
    Bytes appended = plain;
    appended.insert(appended.end(), 1000, 0xAB);
    Bytes fullComment = plain;  // the longest comment the format allows
    // The length field has 16 bits, so 0xFFFF (65535) is its maximum. This puts the record as far
    // from the end of the archive as a comment alone can.
    zip::Put16(&fullComment[fullComment.size() - 2], 0xFFFF);
    fullComment.insert(fullComment.end(), 0xFFFF, 'c');
    // Appended data (a certificate table, say) that holds the record's
    // signature by chance: once followed by zeros, which reads as an empty
    // archive, once claiming everything before it as its directory.
    Bytes decoyed = plain;
    // Each of the two rounds below adds 50 filler bytes and one record: with the 22-byte end
    // record that is 2 * (50 + 22) = 144 trailing bytes. The assertion after the loop keeps this
    // sum in step with the loop.
    const std::size_t decoyedTrailing = 2 * zip::kEndRecordSize + 100;
    for (bool claimsAll : {false, true}) {
        decoyed.insert(decoyed.end(), 50, 0x30);
        Bytes record(zip::kEndRecordSize, 0);
        zip::Put32(&record[0], zip::kEndRecordSignature);
        zip::Put16(&record[8], claimsAll ? 3 : 0);
        zip::Put16(&record[10], claimsAll ? 3 : 0);
        // Taken after the filler went in, so the size equals the position where this false record
        // will start. With the directory offset left at 0, its numbers are consistent with each
        // other; only the bytes at offset 0, which are no central header, give it away.
        zip::Put32(&record[12], claimsAll ? static_cast<std::uint32_t>(decoyed.size()) : 0);
        decoyed.insert(decoyed.end(), record.begin(), record.end());
    }
    ASSERT_EQ(decoyed.size(), plain.size() + decoyedTrailing);

    const std::vector<std::pair<const Bytes*, std::size_t>> readable = {
        {&plain, 0}, {&commented, 0}, {&appended, 1000}, {&fullComment, 0}, {&decoyed, decoyedTrailing}};
    // Every form must lead to the same record offset, that of the plain archive. A comment belongs
    // to the record and gives 0 trailing bytes; only data outside it is counted.
    for (const auto& [bytes, trailing] : readable) {
        zip::MemorySource source(*bytes);
        zip::ZipArchive archive;
        ASSERT_EQ(archive.Open(source), ZipError::None);
        EXPECT_EQ(archive.EndRecordOffset(), plain.size() - zip::kEndRecordSize);
        EXPECT_EQ(archive.TrailingBytes(), trailing);
        ASSERT_EQ(archive.Entries().size(), kEntries.size());
        for (std::size_t i = 0; i < kEntries.size(); ++i) {
            const zip::ZipEntry& entry = archive.Entries()[i];
            EXPECT_EQ(entry.name, kEntries[i].first);
            EXPECT_FALSE(entry.IsDirectory());
            VectorSink sink;
            EXPECT_EQ(archive.Extract(entry, sink), ZipError::None) << entry.name;
            EXPECT_EQ(sink.data, kEntries[i].second) << entry.name;
        }
    }

    // Too far behind the record: beyond the longest comment, nothing is found.
    Bytes tooFar = plain;
    // 0x10000 is 65536, one byte more than the longest comment, so the true record lies just
    // outside the range that has to be searched. The zeros contain no signature that could be
    // found instead.
    tooFar.insert(tooFar.end(), 0x10000, 0);
    zip::MemorySource source(tooFar);
    zip::ZipArchive archive;
    EXPECT_EQ(archive.Open(source), ZipError::NoEndRecord);
}

TEST(ZipReader, ReadsAFileOnDisk) {
    const std::string path = testing::TempDir() + "zipreader-test.zip";
    zip::ZipWriter writer;
    for (const auto& [name, data] : kEntries)
        writer.Add(name, data);
    writer.WriteToFile(path);
    {
        // The inner block ends the source's lifetime before the file is removed, since Windows
        // normally refuses to delete a file that is still open.
        auto source = zip::FileSource::Open(path.c_str());
        ASSERT_TRUE(source);
        zip::ZipArchive archive;
        ASSERT_EQ(archive.Open(*source), ZipError::None);
        VectorSink sink;
        EXPECT_EQ(archive.Extract(archive.Entries()[2], sink), ZipError::None);
        EXPECT_EQ(sink.data, kEntries[2].second);
    }
    std::remove(path.c_str());
    // The same path, now without a file behind it, must give a source that tests false.
    EXPECT_FALSE(zip::FileSource::Open(path.c_str()));
}

// Highly compressible data leaves output in zlib's state after the last input
// is consumed; all of it belongs to the entry. Cut one byte short, the same
// data is damaged: an error, never a hang or more than the stored size.
TEST(ZipReader, InflatesToTheEndWhereOutputOutrunsInput) {
    for (const zip_samples::Sample& sample : zip_samples::Compressible()) {
        SCOPED_TRACE(sample.name);
        zip::ZipWriter writer;
        writer.Add(sample.name, sample.data);
        Bytes bytes = writer.Finish();
        {
            zip::MemorySource source(bytes);
            zip::ZipArchive archive;
            ASSERT_EQ(archive.Open(source), ZipError::None);
            const zip::ZipEntry& entry = archive.Entries()[0];
            // Small entries are left out because the ratio cannot hold for them: one byte still
            // needs at least one compressed byte, and 100 is not below 1. From 65536 bytes on it
            // can: there the compressed size must be 655 or less.
            if (entry.size >= 0x10000) {
                EXPECT_LT(entry.compressedSize * 100, entry.size) << "output outruns input";
            }
            VectorSink sink;
            EXPECT_EQ(archive.Extract(entry, sink), ZipError::None);
            EXPECT_TRUE(sink.data == sample.data);
        }
        const Offsets at = Find(bytes, 0);
        // Only the recorded size shrinks; the bytes stay where they are, so the directory offset
        // remains right and Open succeeds. Both headers get the same value, otherwise extraction
        // would stop at their disagreement and never reach the cut data.
        const std::uint32_t shorter = zip::Get32(&bytes[at.central + 20]) - 1;
        zip::Put32(&bytes[at.local + 18], shorter);
        zip::Put32(&bytes[at.central + 20], shorter);
        zip::MemorySource source(bytes);
        zip::ZipArchive archive;
        ASSERT_EQ(archive.Open(source), ZipError::None);
        VectorSink sink;
        EXPECT_EQ(archive.Extract(archive.Entries()[0], sink), ZipError::BadData);
        EXPECT_LE(sink.data.size(), sample.data.size());
    }
}

// Seeded random entries of every size class and compressibility, at several
// compression levels, read back byte for byte from memory and from a file.
TEST(ZipReader, RoundTripOfRandomEntries) {
    const std::string path = testing::TempDir() + "zipreader-random.zip";
    for (const int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        // The level doubles as the seed, so each level gets its own ten entries and a failure can
        // be repeated. The first name at level 6, for example, is R6-0.BIN.
        const std::vector<zip_samples::Sample> samples = zip_samples::Random(static_cast<std::uint32_t>(level), 10);
        zip::ZipWriter writer(level);
        for (const zip_samples::Sample& sample : samples)
            writer.Add(sample.name, sample.data);
        const Bytes bytes = writer.Finish();
        zip::MemorySource memory(bytes);
        {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
            // Closing flushes the buffered bytes, so it has to succeed before the file is opened
            // for reading below.
            ASSERT_EQ(std::fclose(file), 0);
        }
        const auto onDisk = zip::FileSource::Open(path.c_str());
        ASSERT_TRUE(onDisk);
        // Runs the same checks on both sources through their common base. The casts give the
        // braced list a single element type, without which the loop would not compile.
        for (zip::ZipSource* source :
             {static_cast<zip::ZipSource*>(&memory), static_cast<zip::ZipSource*>(onDisk.get())}) {
            zip::ZipArchive archive;
            ASSERT_EQ(archive.Open(*source), ZipError::None);
            ASSERT_EQ(archive.Entries().size(), samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const zip::ZipEntry& entry = archive.Entries()[i];
                EXPECT_EQ(entry.name, samples[i].name);
                VectorSink sink;
                EXPECT_EQ(archive.Extract(entry, sink), ZipError::None) << entry.name;
                EXPECT_TRUE(sink.data == samples[i].data) << entry.name;
            }
        }
    }
    std::remove(path.c_str());
}

// Each damage and where it is caught: when the directory is read, or when
// the entry is extracted (entry 2, the large one).
struct Damage {
    const char* what;
    // Changes a fresh archive in place, and may also resize it.
    std::function<void(Bytes&)> apply;
    ZipError open;
    // Looked at only when `open` is None; cases refused at opening leave it as {}.
    ZipError extract;
};

TEST(ZipReader, DamagedArchivesAreRefusedWithTheirCause) {
    // Recomputes the positions from the current bytes on every call. Several patches in one case
    // work because they leave alone what Find reads for entry 2: the directory offset, the earlier
    // name lengths and the local offset. A patch to one of those must come last.
    const auto big = [](const Bytes& z) { return Find(z, 2); };
    const std::vector<Damage> cases = {
        {"empty file", [](Bytes& z) { z.clear(); }, ZipError::NoEndRecord, {}},
        {"not a zip", [](Bytes& z) { z.assign(5000, 'x'); }, ZipError::NoEndRecord, {}},
        {"truncated at the end", [](Bytes& z) { z.resize(z.size() - 10); }, ZipError::NoEndRecord, {}},
        {"truncated to half", [](Bytes& z) { z.resize(z.size() / 2); }, ZipError::NoEndRecord, {}},
        {"record cut inside its comment", [](Bytes& z) { zip::Put16(&z[z.size() - 2], 3); }, ZipError::NoEndRecord, {}},
        {"directory offset beyond the record",
         [&](Bytes& z) { zip::Put32(&z[big(z).end + 16], static_cast<std::uint32_t>(z.size())); },
         ZipError::CentralOutOfRange,
         {}},
        {"directory size beyond the record",
         [&](Bytes& z) { zip::Put32(&z[big(z).end + 12], 0x7FFFFFFF); },
         ZipError::CentralOutOfRange,
         {}},
        {"bad central header signature", [&](Bytes& z) { z[big(z).central] = 'X'; }, ZipError::BadCentralSignature, {}},
        {"one entry more than headers",
         [&](Bytes& z) {
             // The record holds the entry count twice, for this disk and in total. Both change
             // together so that the count disagrees only with the headers present: four claimed,
             // three there.
             zip::Put16(&z[big(z).end + 8], 4);
             zip::Put16(&z[big(z).end + 10], 4);
         },
         ZipError::CentralSizeMismatch,
         {}},
        {"one entry fewer than headers",
         [&](Bytes& z) {
             // With two entries claimed, the third header is left over inside the recorded
             // directory size, which must be noticed too.
             zip::Put16(&z[big(z).end + 8], 2);
             zip::Put16(&z[big(z).end + 10], 2);
         },
         ZipError::CentralSizeMismatch,
         {}},
        {"name runs past the directory",
         [&](Bytes& z) { zip::Put16(&z[big(z).central + 28], 500); },
         ZipError::CentralSizeMismatch,
         {}},
        {"multi-disk", [&](Bytes& z) { zip::Put16(&z[big(z).end + 4], 1); }, ZipError::MultiDisk, {}},
        {"Zip64 marker", [&](Bytes& z) { zip::Put32(&z[big(z).central + 24], 0xFFFFFFFF); }, ZipError::Zip64, {}},
        {"local offset beyond the data",
         [&](Bytes& z) { zip::Put32(&z[big(z).central + 42], 0x100000); },
         ZipError::LocalOutOfRange,
         {}},
        {"compressed size beyond the data",
         [&](Bytes& z) { zip::Put32(&z[big(z).central + 20], zip::Get32(&z[big(z).central + 20]) + 1000); },
         ZipError::LocalOutOfRange,
         {}},
        {"bad local signature", [&](Bytes& z) { z[big(z).local + 1] = 'X'; }, ZipError::None,
         ZipError::BadLocalSignature},
        {"local extra field runs into the directory", [&](Bytes& z) { zip::Put16(&z[big(z).local + 28], 0xFFFF); },
         ZipError::None, ZipError::LocalOutOfRange},
        {"local CRC differs from central", [&](Bytes& z) { z[big(z).local + 14] ^= 1; }, ZipError::None,
         ZipError::LocalMismatch},
        {"local name differs from central", [&](Bytes& z) { z[big(z).local + 30] = 'b'; }, ZipError::None,
         ZipError::LocalMismatch},
        {"wrong CRC",
         [&](Bytes& z) {
             // Flipping the same bit in both headers keeps them in agreement, so the error can
             // only come from comparing the checksum with the extracted data.
             z[big(z).local + 14] ^= 1;
             z[big(z).central + 16] ^= 1;
         },
         ZipError::None, ZipError::CrcMismatch},
        {"stored size too small",
         [&](Bytes& z) {
             // One byte less than the data really inflates to, in both headers. The case after it
             // claims one byte more, so the size is tested from either side.
             zip::Put32(&z[big(z).local + 22], 299999);
             zip::Put32(&z[big(z).central + 24], 299999);
         },
         ZipError::None, ZipError::SizeMismatch},
        {"stored size too large",
         [&](Bytes& z) {
             zip::Put32(&z[big(z).local + 22], 300001);
             zip::Put32(&z[big(z).central + 24], 300001);
         },
         ZipError::None, ZipError::SizeMismatch},
        {"damaged deflate data",
         [&](Bytes& z) {
             // Entry 2's data starts 42 bytes after its local header: 30 fixed bytes and 12 for
             // the name. The damage begins 100 bytes into the data, so the stream starts out
             // intact and breaks on the way.
             for (std::size_t i = 0; i < 64; ++i)
                 z[big(z).local + 42 + 100 + i] = 0xFF;
         },
         ZipError::None, ZipError::BadData},
        {"compressed size cut short",
         [&](Bytes& z) {
             zip::Put32(&z[big(z).local + 18], 100);
             zip::Put32(&z[big(z).central + 20], 100);
         },
         ZipError::None, ZipError::BadData},
        {"unknown method",
         [&](Bytes& z) {
             zip::Put16(&z[big(z).local + 8], 12);
             zip::Put16(&z[big(z).central + 10], 12);
         },
         ZipError::None, ZipError::UnsupportedMethod},
        {"encrypted",
         [&](Bytes& z) {
             zip::Put16(&z[big(z).local + 6], 1);
             zip::Put16(&z[big(z).central + 8], 1);
         },
         ZipError::None, ZipError::Encrypted},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        // Each case starts from an undamaged archive, so damages never add up.
        Bytes bytes = Archive();
        damage.apply(bytes);
        zip::MemorySource source(bytes);
        zip::ZipArchive archive;
        ASSERT_EQ(archive.Open(source), damage.open);
        if (damage.open != ZipError::None) {
            EXPECT_TRUE(archive.Entries().empty());
            // A refused archive must list no entries, so indexing entry 2 below would be out of
            // range.
            continue;
        }
        VectorSink sink;
        EXPECT_EQ(archive.Extract(archive.Entries()[2], sink), damage.extract);
        EXPECT_LE(sink.data.size(), 300000u) << "never more than the stored size reaches the sink";
        VectorSink first;
        // Uses the same archive object after entry 2 was tried, so it also shows that a failed
        // extraction does not spoil later ones.
        EXPECT_EQ(archive.Extract(archive.Entries()[0], first), ZipError::None) << "the other entries stay readable";
    }
}

// Stored names as an archive may carry them, and what extraction makes of them.
TEST(ZipReader, StoredNamesAreReducedToSafeBareNames) {
    struct Case {
        std::string stored;
        zip::NameCheck check;
        std::string bare;
    };
    // The name is cut to what follows the last slash or backslash and then checked, which is why
    // "..\\..\\Windows\\evil.dll" passes as "evil.dll" while "a/.." fails as "..". Device names
    // match without regard to case, up to the first dot and ignoring spaces before it. They must
    // match whole: COM1 is reserved, COM10 and CONSOLE are not. Refused names still come back in
    // reduced form.
    const std::vector<Case> cases = {
        {"IDAPI32.DLL", zip::NameCheck::Ok, "IDAPI32.DLL"},
        {"sub/dir/file.txt", zip::NameCheck::Ok, "file.txt"},
        {"..\\..\\Windows\\evil.dll", zip::NameCheck::Ok, "evil.dll"},
        {"/abs/path.txt", zip::NameCheck::Ok, "path.txt"},
        {"somedir/", zip::NameCheck::Empty, ""},
        {"..", zip::NameCheck::DotName, ".."},
        {"a/..", zip::NameCheck::DotName, ".."},
        {".", zip::NameCheck::DotName, "."},
        {"C:evil.txt", zip::NameCheck::HasColon, "C:evil.txt"},
        {"file.txt:stream", zip::NameCheck::HasColon, "file.txt:stream"},
        {std::string("a\tb.txt"), zip::NameCheck::HasControl, "a\tb.txt"},
        {std::string("x\x7F"), zip::NameCheck::HasControl, "x\x7F"},
        {"NUL", zip::NameCheck::ReservedDevice, "NUL"},
        {"dir/con.txt", zip::NameCheck::ReservedDevice, "con.txt"},
        {"Aux.tar.gz", zip::NameCheck::ReservedDevice, "Aux.tar.gz"},
        {"PRN ", zip::NameCheck::ReservedDevice, "PRN "},
        {"COM1", zip::NameCheck::ReservedDevice, "COM1"},
        {"lpt9.log", zip::NameCheck::ReservedDevice, "lpt9.log"},
        // The superscript digits one to three as the code page 1252 byte or in UTF-8.
        {"COM\xB9", zip::NameCheck::ReservedDevice, "COM\xB9"},
        {"lpt\xB2.txt", zip::NameCheck::ReservedDevice, "lpt\xB2.txt"},
        {"dir/Com\xB3 .log", zip::NameCheck::ReservedDevice, "Com\xB3 .log"},
        {"LPT\xB9.tar.gz", zip::NameCheck::ReservedDevice, "LPT\xB9.tar.gz"},
        {"com\xC2\xB9", zip::NameCheck::ReservedDevice, "com\xC2\xB9"},
        {"LpT\xC2\xB2.dat", zip::NameCheck::ReservedDevice, "LpT\xC2\xB2.dat"},
        {"COM\xC2\xB3 ", zip::NameCheck::ReservedDevice, "COM\xC2\xB3 "},
        {"COM\xBC", zip::NameCheck::Ok, "COM\xBC"},          // one quarter
        {"LPT\xB9\xB9", zip::NameCheck::Ok, "LPT\xB9\xB9"},  // no device number
        {"COM\xC2\xB4", zip::NameCheck::Ok, "COM\xC2\xB4"},  // an acute accent
        {"COM\xC2", zip::NameCheck::Ok, "COM\xC2"},
        {"COM\xC2\x31", zip::NameCheck::Ok, "COM\xC2\x31"},  // a lead byte before the digit 1
        {"COM\xC3\xB9", zip::NameCheck::Ok, "COM\xC3\xB9"},  // u grave
        {"COM0", zip::NameCheck::Ok, "COM0"},
        {"COM10", zip::NameCheck::Ok, "COM10"},
        {"CONSOLE.TXT", zip::NameCheck::Ok, "CONSOLE.TXT"},
        {"NULL", zip::NameCheck::Ok, "NULL"},
        {"\xC4nderung.txt", zip::NameCheck::Ok, "\xC4nderung.txt"},
    };
    for (const Case& c : cases) {
        // Through a real archive: the name is patched into both headers.
        zip::ZipWriter writer;
        // Has the same number of bytes as the real name, so the recorded name lengths and all
        // offsets stay right when it is overwritten: "a/.." goes over "pppp".
        const std::string placeholder(c.stored.size(), 'p');
        writer.Add(placeholder, Text("data"));
        Bytes bytes = writer.Finish();
        const Offsets at = Find(bytes, 0);
        std::copy(c.stored.begin(), c.stored.end(), bytes.begin() + at.local + zip::kLocalHeaderSize);
        std::copy(c.stored.begin(), c.stored.end(), bytes.begin() + at.central + zip::kCentralHeaderSize);
        zip::MemorySource source(bytes);
        zip::ZipArchive archive;
        ASSERT_EQ(archive.Open(source), ZipError::None) << c.stored;
        const zip::ZipEntry& entry = archive.Entries()[0];
        // The entry keeps its name as stored, and only a final slash marks a directory. Reducing
        // the name is a separate step, done below. No stored name in the table is empty, so back()
        // is valid.
        EXPECT_EQ(entry.IsDirectory(), c.stored.back() == '/') << c.stored;
        std::string bare;
        EXPECT_EQ(zip::SanitiseEntryName(entry.name, bare), c.check) << c.stored;
        EXPECT_EQ(bare, c.bare) << c.stored;
    }
}

// With directory names every component is checked like a bare name.
TEST(ZipReader, StoredPathsAreCheckedComponentByComponent) {
    struct Case {
        const char* stored;
        zip::NameCheck check;
        std::vector<std::string> parts;
    };
    // Leading, doubled and final separators add no component, so "dir/" gives {"dir"} here
    // although the bare-name check above finds "somedir/" empty. One bad component refuses the
    // whole path: "a/../b.txt" yields no parts, not even the "a" before it.
    const Case cases[] = {
        {"a/b/c.txt", zip::NameCheck::Ok, {"a", "b", "c.txt"}},
        {"/abs//x\\y.txt", zip::NameCheck::Ok, {"abs", "x", "y.txt"}},
        {"dir/", zip::NameCheck::Ok, {"dir"}},
        {"a/../b.txt", zip::NameCheck::DotName, {}},
        {"./b.txt", zip::NameCheck::DotName, {}},
        {"C:/x.txt", zip::NameCheck::HasColon, {}},
        {"aux/x.txt", zip::NameCheck::ReservedDevice, {}},
        {"lpt\xC2\xB3/x.txt", zip::NameCheck::ReservedDevice, {}},
        {"//", zip::NameCheck::Empty, {}},
    };
    for (const Case& c : cases) {
        // The leftover element shows that the function replaces the list instead of appending to
        // it, also when it refuses the path.
        std::vector<std::string> parts{"stale"};
        EXPECT_EQ(zip::SanitiseEntryPath(c.stored, parts), c.check) << c.stored;
        EXPECT_EQ(parts, c.parts) << c.stored;
    }
}

TEST(ZipReader, FileSpecificationsMatchLikeWindows) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // A star may match nothing, so "*" accepts the empty name, while each question mark takes one
    // character: "IDAPI3?" leaves ".DLL" unmatched. The long run of a's against many stars is a
    // case where plain recursive backtracking needs a very large number of steps before it can
    // answer no.
    const Case cases[] = {
        {"IDAPI32.DLL", "*", true},
        {"IDAPI32.DLL", "*.dll", true},
        {"IDAPI32.DLL", "idapi??.*", true},
        {"IDAPI32.DLL", "*.exe", false},
        {"IDAPI32.DLL", "IDAPI3?", false},
        {"", "*", true},
        {"abc", "a*b*c*", true},
        {"abc", "a*d", false},
        {"aaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*c", false},
        {"\xC4nderung.txt", "\xE4nderung.*", true},  // accented letters fold too
        {"\xC4nderung.txt", "anderung.*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zip::MatchesFileSpec(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

}  // namespace
