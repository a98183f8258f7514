/*
 * Checks reading, searching, editing and comparing a binary configuration of nested sections and
 * parameters. The bytes come from the payload's file or are put together with Section, Parameter
 * and Join; Parse turns them into a tree of entries, which Find walks by a path of names and
 * SameContent compares with another. SetParameter goes from bytes to bytes instead, so its result
 * is compared byte for byte and then parsed again. The tests share no state, but several need the
 * file at KELVANE_PAYLOAD_CFG.
 */
#include "core/engine_config_file/EngineConfigFile.h"
#include "tests/engine_config_file/TokenBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace config_tokens;

// Binary mode keeps line ends and control bytes as they are, without which the offsets used below
// would not hold. A file that cannot be opened gives empty bytes, not an error; the size check in
// the first test shows that.
Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

engine_config_file::ParseResult Parse(const Bytes& bytes) {
    return engine_config_file::Parse(bytes.data(), bytes.size());
}

TEST(EngineConfigFile, PayloadConfigurationParsesIntoItsTree) {
    const Bytes file = ReadFile(KELVANE_PAYLOAD_CFG);
    // DRIVERS with all it holds takes 63 bytes and DATABASES 18: two words (4), the name with its
    // NUL (10), the word that opens the content (2) and the one that closes it (2).
    ASSERT_EQ(file.size(), 81u);
    const engine_config_file::ParseResult result = Parse(file);
    ASSERT_TRUE(result.ok) << result.error << " at " << result.offset;

    ASSERT_EQ(result.sections.size(), 2u);
    const engine_config_file::Entry& drivers = result.sections[0];
    EXPECT_EQ(drivers.name, "DRIVERS");
    ASSERT_EQ(drivers.children.size(), 1u);
    const engine_config_file::Entry& paradox = drivers.children[0];
    EXPECT_EQ(paradox.name, "PARADOX");
    EXPECT_TRUE(paradox.isSection);
    ASSERT_EQ(paradox.children.size(), 1u);
    const engine_config_file::Entry& init = paradox.children[0];
    EXPECT_EQ(init.name, "INIT");
    ASSERT_EQ(init.children.size(), 1u);
    EXPECT_FALSE(init.children[0].isSection);
    EXPECT_EQ(init.children[0].name, "NET DIR");
    EXPECT_EQ(init.children[0].value, "C:\\");
    EXPECT_TRUE(init.children[0].children.empty());
    EXPECT_EQ(result.sections[1].name, "DATABASES");
    EXPECT_TRUE(result.sections[1].isSection);
    EXPECT_TRUE(result.sections[1].children.empty());

    // Find ignores letter case in each name of the path, and the last name may be a parameter as
    // well as a section. A path that breaks off on the way, as at DBASE, gives a null pointer.
    const engine_config_file::Entry* netDir =
        engine_config_file::Find(result.sections, {"drivers", "Paradox", "INIT", "net dir"});
    ASSERT_NE(netDir, nullptr);
    EXPECT_EQ(netDir->value, "C:\\");
    EXPECT_EQ(engine_config_file::Find(result.sections, {"DRIVERS", "DBASE"}), nullptr);
}

TEST(EngineConfigFile, WellFormedVariantsParse) {
    // Q follows the closed section B, so it must land in A again and not in B. P has an empty
    // value, which is still a parameter that Find returns.
    const Bytes nested =
        Join({Section("A", Join({Section("B", Parameter("P", "")), Parameter("Q", "x y")})), Section("C", {})});
    const engine_config_file::ParseResult result = Parse(nested);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(engine_config_file::Find(result.sections, {"A", "B", "P"})->value, "");
    EXPECT_EQ(engine_config_file::Find(result.sections, {"A", "Q"})->value, "x y");

    // Built from the inside out: one parameter wrapped in exactly kMaxDepth sections, the deepest
    // nesting still accepted. The parameter itself does not count as a level.
    Bytes deepest = Parameter("P", "v");
    for (int depth = 0; depth < engine_config_file::kMaxDepth; ++depth)
        deepest = Section("S", deepest);
    EXPECT_TRUE(Parse(deepest).ok);
}

TEST(EngineConfigFile, MalformedInputsAreRejected) {
    // Parsed unchanged first, so that a refusal of an altered copy is due to the alteration. Its
    // first 0x3F bytes are the whole DRIVERS section, a complete file by themselves, hence the one
    // shorter length that parses.
    const Bytes good = ReadFile(KELVANE_PAYLOAD_CFG);
    ASSERT_TRUE(Parse(good).ok);
    // The loop runs to kMaxDepth inclusive, one section more than the deepest accepted file.
    Bytes tooDeep = Parameter("P", "v");
    for (int depth = 0; depth <= engine_config_file::kMaxDepth; ++depth)
        tooDeep = Section("S", tooDeep);
    // Each round writes only the opening of a section. A parser that recursed once per level
    // without a limit would run out of stack here.
    Bytes hugeDepth;  // a million opened sections, never closed
    for (int i = 0; i < 1000000; ++i) {
        Word(hugeDepth, 3);
        Word(hugeDepth, 0);
        Text(hugeDepth, "S");
        Word(hugeDepth, 1);
    }
    // Words are stored low byte first and the ones altered here are small, so changing one byte
    // changes the whole word. The offsets are those of the payload: 0x00 is the first token, 0x02
    // its kind, 0x0C the word after DRIVERS and its NUL (4 + 8 = 12), and 0x33 the token before
    // the value of NET DIR (14 + 14 + 11 bytes of section openings, then 4 + 8).
    auto withByte = [&](size_t offset, std::uint8_t byte) {
        Bytes copy = good;
        copy[offset] = byte;
        return copy;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"one byte", {3}},
        {"unknown token", withByte(0x00, 5)},
        {"token zero", withByte(0x00, 0)},
        {"unknown kind", withByte(0x02, 2)},
        {"section with a value", withByte(0x0C, 4)},
        {"parameter without value token", withByte(0x33, 1)},
        {"end without section", Join({good, Bytes{2, 0}})},
        {"parameter at top level", Parameter("P", "v")},
        {"empty name", Section("", {})},
        {"unterminated name", Bytes{3, 0, 0, 0, 'A', 'B'}},
        {"unterminated value", Bytes{3, 0, 0, 0, 'S', 0, 1, 0, 3, 0, 1, 0, 'P', 0, 4, 0, 'v'}},
        {"section never closed", Bytes{3, 0, 0, 0, 'S', 0, 1, 0}},
        {"odd trailing byte", Join({good, Bytes{2}})},
        {"nested too deeply", tooDeep},
        {"a million open sections", hugeDepth},
    };
    for (const Case& c : cases) {
        const engine_config_file::ParseResult result = Parse(c.bytes);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_FALSE(result.error.empty()) << c.what;
        // The offset may equal the size, since input that breaks off early can be at fault at its
        // very end; for the empty file 0 is the only offset allowed.
        EXPECT_LE(result.offset, c.bytes.size()) << c.what;
    }
    // Every cut is malformed, except right after the complete DRIVERS section.
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(engine_config_file::Parse(good.data(), length).ok, length == 0x3F) << "first " << length << " bytes";
}

TEST(EngineConfigFile, SetParameterChangesTheValueAndNothingElse) {
    const Bytes payload = ReadFile(KELVANE_PAYLOAD_CFG);
    // A neighbour outside the edited path, which must come through unchanged whether it stands
    // after DRIVERS or before it.
    const Bytes other = Section("DATABASES", Section("X", Parameter("PATH", "D:\\")));
    const Bytes paradox = Section("PARADOX", Section("INIT", Parameter("NET DIR", "C:\\")));
    const std::vector<std::string> path{"DRIVERS", "PARADOX", "INIT"}, otherCase{"drivers", "Paradox", "init"};
    const struct {
        const char* what;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"the payload's value replaced in place", payload,
         [&] {
             // Three characters give way to twelve, so 81 bytes become 90. The format stores no
             // lengths, only NULs and closing tokens, so nothing else in the file has to change
             // with the value.
             Bytes edited = payload;
             const std::string from = "C:\\";
             const auto at = std::search(edited.begin(), edited.end(), from.begin(), from.end());
             edited.erase(at, at + 3);
             const std::string to = "\\\\server\\bde";
             edited.insert(edited.begin() + (at - edited.begin()), to.begin(), to.end());
             return edited;
         }()},
        {"a missing parameter added last in its section",
         Join({Section("DRIVERS", Section("PARADOX", Section("INIT", Parameter("LANGDRIVER", "x")))), other}),
         Join({Section("DRIVERS", Section("PARADOX", Section("INIT", Join({Parameter("LANGDRIVER", "x"),
                                                                           Parameter("NET DIR", "\\\\server\\bde")})))),
               other})},
        {"missing sections added in the deepest one there", Join({Section("DRIVERS", Section("DBASE", {})), other}),
         Join({Section("DRIVERS", Join({Section("DBASE", {}),
                                        Section("PARADOX", Section("INIT", Parameter("NET DIR", "\\\\server\\bde")))})),
               other})},
        {"no section of the path: added at the end", other,
         Join({other,
               Section("DRIVERS", Section("PARADOX", Section("INIT", Parameter("NET DIR", "\\\\server\\bde"))))})},
    };
    for (const auto& c : cases) {
        const engine_config_file::Edited edited =
            engine_config_file::SetParameter(c.file.data(), c.file.size(), path, "NET DIR", "\\\\server\\bde");
        ASSERT_TRUE(edited.ok) << c.what << ": " << edited.error;
        // Comparing bytes also fixes where an addition goes: after the entries already in the
        // deepest section found, or after the last top-level section.
        EXPECT_EQ(edited.data, c.expected) << c.what;
        const engine_config_file::ParseResult back = Parse(edited.data);
        ASSERT_TRUE(back.ok) << c.what;
        const engine_config_file::Entry* netDir =
            engine_config_file::Find(back.sections, {"DRIVERS", "PARADOX", "INIT", "NET DIR"});
        ASSERT_NE(netDir, nullptr) << c.what;
        EXPECT_EQ(netDir->value, "\\\\server\\bde") << c.what;
        // The same once more, names in another letter case: the file stays as it is.
        const engine_config_file::Edited again = engine_config_file::SetParameter(
            edited.data.data(), edited.data.size(), otherCase, "net dir", "\\\\server\\bde");
        // Had the other letter case not matched, a second DRIVERS would have been added; had the
        // names been rewritten, the bytes would differ.
        EXPECT_TRUE(again.ok && again.data == edited.data) << c.what;
    }
    // A file that does not parse, and a parameter of a section's name, are refused.
    const Bytes broken(payload.begin(), payload.end() - 1);
    // One byte short, the closing token of DATABASES is cut in half.
    EXPECT_FALSE(engine_config_file::SetParameter(broken.data(), broken.size(), path, "NET DIR", "x").ok);
    const Bytes sectionNamed = Section("DRIVERS", Section("PARADOX", Section("INIT", Section("NET DIR", {}))));
    EXPECT_FALSE(engine_config_file::SetParameter(sectionNamed.data(), sectionNamed.size(), path, "NET DIR", "x").ok);
    // A NUL inside the value would end it early in the file, and the b after it would be read as
    // part of the next token. The length 3 is needed to get that NUL into the string at all.
    EXPECT_FALSE(
        engine_config_file::SetParameter(payload.data(), payload.size(), path, "NET DIR", std::string("a\0b", 3)).ok);
}

TEST(EngineConfigFile, SameContentComparesTreesNotPlaces) {
    const Bytes a = Join({Section("A", Parameter("P", "1")), Section("B", {})});
    const engine_config_file::ParseResult left = Parse(a),
                                          right = Parse(Join({Section("A", Parameter("P", "1")), Section("B", {})}));
    EXPECT_TRUE(engine_config_file::SameContent(left.sections, right.sections));
    // Each variant departs from the left tree in one respect: the value, the parameter's name, its
    // kind, a section left out, and the order of the sections. The last shows that order counts as
    // content.
    for (const Bytes& different :
         {Join({Section("A", Parameter("P", "2")), Section("B", {})}),
          Join({Section("A", Parameter("Q", "1")), Section("B", {})}),
          Join({Section("A", Section("P", {})), Section("B", {})}), Join({Section("A", Parameter("P", "1"))}),
          Join({Section("B", {}), Section("A", Parameter("P", "1"))})}) {
        EXPECT_FALSE(engine_config_file::SameContent(left.sections, Parse(different).sections));
    }
}

}  // namespace
