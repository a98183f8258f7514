/*
 * Exercises the handling of engine settings by direct calls on literal strings, without starting a
 * program. One rule set, the permitted keys and a stand-alone code page test, is shared by the
 * parsing tests and never changes. Text goes through ParseArgument or ParseRecordLine into a
 * Setting, Combine merges recorded settings with a run's arguments into a Plan, and FileSettings
 * picks those meant for the configuration file. Each stage is fed hand-written input, so the tests
 * need no order among themselves.
 */
#include "core/settings/EngineSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace engine_settings;

// Code page 1252 as far as these cases need it: no character beyond U+00FF
// (the euro sign aside, which 1252 has).
bool InWesternCodePage(const std::string& utf8) {
    // Goes byte by byte, not by character. Lead bytes C2 and C3 cover U+0080 to U+00FF and
    // continuation bytes stay below C0, so a byte from C4 up starts a character beyond U+00FF. The
    // euro sign passes because E2 matches the three-byte compare and its 82 and AC are below the
    // limit. "\xC2\x85" passes as well, so its refusal as a control character has to come from the
    // parser.
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC4 && utf8.compare(i, 3, "\xE2\x82\xAC") != 0)
            return false;
    }
    return true;
}

// `count` characters of two bytes each: Umlauts(255) is 510 bytes long, which a limit counted in
// bytes would refuse.
std::string Umlauts(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "\xC3\xA4";
    return text;
}

// The spelling here is what a parsed key comes back in: "system\init" in an argument yields
// "SYSTEM\INIT".
const Rules kRules{{"SYSTEM\\INIT", "DRIVERS\\PARADOX\\INIT", "DRIVERS\\MSACCESS\\DB OPEN", "REPOSITORIES"},
                   InWesternCodePage};

TEST(EngineSettings, ArgumentsAreParsedOrRefusedWithTheirReason) {
    // Both lengths sit exactly on the limit; the refused rows add one character to reach 64 and
    // 256.
    const std::string name63(63, 'N'), data255(255, 'd');
    const struct {
        std::string argument;
        // Compared only in good rows. Refused rows carry Act::Set as a filler, even those for
        // "/unset=".
        Act act;
        std::string key, name, data;  // when good
        // Empty marks a row as good and selects the branch below, so a refused row must name some
        // part of its reason.
        std::string why;              // part of the reason when refused
    } cases[] = {
        {"/set=SYSTEM\\INIT\\LOCAL SHARE=TRUE", Act::Set, "SYSTEM\\INIT", "LOCAL SHARE", "TRUE", ""},
        {"/set=DRIVERS\\PARADOX\\INIT\\NET DIR=\\\\server\\bde\\netdir", Act::Set, "DRIVERS\\PARADOX\\INIT", "NET DIR",
         "\\\\server\\bde\\netdir", ""},
        // Any letter case of the switch and the key; the key as the table spells it.
        {"/Set=system\\init\\LOCAL SHARE=TRUE", Act::Set, "SYSTEM\\INIT", "LOCAL SHARE", "TRUE", ""},
        {"/UNSET=System\\Init\\SQLQRYMODE", Act::Unset, "SYSTEM\\INIT", "SQLQRYMODE", "", ""},
        // The data runs to the end, "=" included; empty data is text too.
        {"/set=SYSTEM\\INIT\\X=a=b", Act::Set, "SYSTEM\\INIT", "X", "a=b", ""},
        {"/set=SYSTEM\\INIT\\X=", Act::Set, "SYSTEM\\INIT", "X", "", ""},
        {"/set=SYSTEM\\INIT\\" + name63 + "=x", Act::Set, "SYSTEM\\INIT", name63, "x", ""},
        {"/set=SYSTEM\\INIT\\X=" + data255, Act::Set, "SYSTEM\\INIT", "X", data255, ""},
        {"/set=SYSTEM\\INIT\\X=Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", Act::Set, "SYSTEM\\INIT", "X",
         "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", ""},
        // Characters are counted, not bytes: 255 of two bytes each.
        {"/set=SYSTEM\\INIT\\X=" + Umlauts(255), Act::Set, "SYSTEM\\INIT", "X", Umlauts(255), ""},

        {"/set=SYSTEM\\INIT\\LOCAL SHARE", Act::Set, "", "", "", "no =DATA"},
        {"/unset=SYSTEM\\INIT\\LOCAL SHARE=TRUE", Act::Set, "", "", "", "takes no =DATA"},
        {"/set=DRIVERS\\ORACLE\\INIT\\X=1", Act::Set, "", "", "", "is not one of the engine's settings keys"},
        {"/set=SYSTEM\\X=1", Act::Set, "", "", "", "is not one of the engine's settings keys"},
        {"/set=SYSTEM\\INIT\\" + name63 + "N=x", Act::Set, "", "", "", "longer than 63"},
        {"/set=SYSTEM\\INIT\\X=" + data255 + "d", Act::Set, "", "", "", "longer than 255"},
        {"/set=SYSTEM\\INIT\\X=" + Umlauts(256), Act::Set, "", "", "", "longer than 255"},
        {"/set=SYSTEM\\INIT\\X=a\tb", Act::Set, "", "", "", "control character"},
        {"/set=SYSTEM\\INIT\\X=a\x7F", Act::Set, "", "", "", "control character"},
        {"/set=SYSTEM\\INIT\\X=a\xC2\x85", Act::Set, "", "", "", "control character"},
        {"/set=SYSTEM\\INIT\\X\n=1", Act::Set, "", "", "", "control character"},
        {"/set=SYSTEM\\INIT\\X=\xE4\xB8\xAD", Act::Set, "", "", "", "outside the system's code page"},
        {"/set=DRIVERS\\PARADOX\\INIT\\NET DIR=\\\\server\\bde\"", Act::Set, "", "", "", "quotation mark"},
        {"/set=DRIVERS\\..\\SYSTEM\\INIT\\X=1", Act::Set, "", "", "", "level . or .."},
        {"/set=SYSTEM\\INIT\\.\\X=1", Act::Set, "", "", "", "level . or .."},
        {"/set=\\SYSTEM\\INIT\\X=1", Act::Set, "", "", "", "absolute"},
        {"/set=HKLM\\Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT\\X=1", Act::Set, "", "", "",
         "absolute"},
        {"/set=Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT\\X=1", Act::Set, "", "", "", "absolute"},
        {"/set=C:\\SYSTEM\\INIT\\X=1", Act::Set, "", "", "", "absolute"},
        {"/set=SYSTEM\\INIT\\=1", Act::Set, "", "", "", "ends in a backslash"},
        {"/unset=SYSTEM\\INIT\\", Act::Set, "", "", "", "ends in a backslash"},
        {"/set=SYSTEM\\\\INIT\\X=1", Act::Set, "", "", "", "empty level"},
        {"/set=X=1", Act::Set, "", "", "", "without its key"},
        {"/set==1", Act::Set, "", "", "", "no key and no value"},
    };
    for (const auto& c : cases) {
        // Holds for the malformed rows too: the switch alone makes it a setting argument, so a bad
        // one reaches the parser and gets a reason instead of passing for something else.
        ASSERT_TRUE(IsSettingArgument(c.argument)) << c.argument;
        const Parsed parsed = ParseArgument(c.argument, kRules);
        if (c.why.empty()) {
            ASSERT_TRUE(parsed.ok) << c.argument << ": " << parsed.why;
            EXPECT_EQ(parsed.argument.act, c.act) << c.argument;
            EXPECT_EQ(parsed.argument.setting.key, c.key) << c.argument;
            EXPECT_EQ(parsed.argument.setting.name, c.name) << c.argument;
            EXPECT_EQ(parsed.argument.setting.data, c.data) << c.argument;
        } else {
            EXPECT_FALSE(parsed.ok) << c.argument;
            // Only a part is searched for, so the wording around it may change without touching
            // the table.
            EXPECT_NE(std::string(parsed.why).find(c.why), std::string::npos) << c.argument << ": " << parsed.why;
        }
    }
    // Control characters become their hexadecimal code, which keeps a refused argument on one line
    // of output.
    EXPECT_EQ(Shown("/set=A\\B=x\n\ty\x7F"), "\"/set=A\\B=x<0x0A><0x09>y<0x7F>\"");
    // Near misses of the switches: the slash and the "=" right after the word both count, so
    // "/settings=x" is left alone although it begins with "/set".
    for (const char* other : {"/settings=x", "/se=x", "/log=C:\\x", "set=SYSTEM\\INIT\\X=1", "/unse=x"})
        EXPECT_FALSE(IsSettingArgument(other)) << other;
}

TEST(EngineSettings, RecordAndArgumentsCombine) {
    const Setting share{"SYSTEM\\INIT", "LOCAL SHARE", "TRUE"}, netDir{"DRIVERS\\PARADOX\\INIT", "NET DIR", "\\\\a"},
        mode{"SYSTEM\\INIT", "SQLQRYMODE", "SERVER"};
    // Compares settings by their text, KEY\NAME=DATA, in order; a failure then prints readable
    // lines.
    auto lines = [](const std::vector<Setting>& settings) {
        std::vector<std::string> out;
        for (const Setting& s : settings)
            out.push_back(s.Line());
        return out;
    };
    using Lines = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<Setting> recorded;
        std::vector<Argument> arguments;
        // A removed setting keeps its path but no data, so its line ends in "=": unsetting
        // `share`, which holds TRUE, gives "SYSTEM\INIT\LOCAL SHARE=".
        Lines settings, removed;
    } cases[] = {
        {"a run without arguments applies the record", {share, netDir}, {}, lines({share, netDir}), {}},
        {"a set adds to the record", {share}, {{Act::Set, netDir}}, lines({share, netDir}), {}},
        {"a set of a recorded value, in another letter case, replaces it",
         {share, netDir},
         {{Act::Set, {"system\\init", "local share", "FALSE"}}},
         {netDir.Line(), "system\\init\\local share=FALSE"},
         {}},
        {"an unset takes one out", {share, netDir}, {{Act::Unset, share}}, lines({netDir}), {share.Path() + "="}},
        {"an unset of a value never recorded is taken out too", {}, {{Act::Unset, mode}}, {}, {mode.Path() + "="}},
        {"the later of two arguments wins",
         {},
         {{Act::Unset, share}, {Act::Set, share}, {Act::Set, mode}, {Act::Unset, mode}},
         lines({share}),
         {mode.Path() + "="}},
    };
    for (const auto& c : cases) {
        // Arguments apply in turn, and a path ends up in one list only. In the last case `share`
        // is unset then set and stays in the settings, while `mode` is set then unset and is left
        // in `removed`. A replaced setting moves to the end with the spelling of the new argument,
        // hence `netDir` comes first in the third case.
        const Plan plan = Combine(c.recorded, c.arguments);
        EXPECT_EQ(lines(plan.settings), c.settings) << c.what;
        EXPECT_EQ(lines(plan.removed), c.removed) << c.what;
    }
}

TEST(EngineSettings, RecordLinesParseBackAndOnlyNetDirGoesIntoTheFile) {
    const Setting netDir{"DRIVERS\\PARADOX\\INIT", "NET DIR", "\\\\server\\bde"};
    // A record line is a setting's Line() without a switch; parsing it must give the same text
    // back, or settings would change from run to run.
    const Parsed back = ParseRecordLine(netDir.Line(), kRules);
    ASSERT_TRUE(back.ok) << back.why;
    EXPECT_EQ(back.argument.setting.Line(), netDir.Line());
    // Recorded lines face the same list of keys as arguments do.
    EXPECT_FALSE(ParseRecordLine("DRIVERS\\ORACLE\\INIT\\X=1", kRules).ok);

    // Key and name must both match, in any letter case: the first entry has the right name under
    // another key, the third the right key with another name.
    const std::vector<FileSetting> file = FileSettings({{"SYSTEM\\INIT", "NET DIR", "x"},
                                                        {"drivers\\paradox\\init", "net dir", "\\\\server\\bde"},
                                                        {"DRIVERS\\PARADOX\\INIT", "LANGDRIVER", "y"}});
    // Stops the test here when the list is empty, before file[0] is read.
    ASSERT_EQ(file.size(), 1u);
    // The key is split at its backslashes into the nested sections of the file, and sections and
    // name come back in capitals although the input was in small letters.
    EXPECT_EQ(file[0].sections, (std::vector<std::string>{"DRIVERS", "PARADOX", "INIT"}));
    EXPECT_EQ(file[0].name, "NET DIR");
    EXPECT_EQ(file[0].data, "\\\\server\\bde");
}

}  // namespace
