#include "common/Registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "tests/registry/RegistryLinks.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using wine_test::CreateSubkey;
using wine_test::KeyExists;
using wine_test::SetText;
using wine_test::SetValue;

// Given from the root, so EnterKey takes it whole only while no key is open; from an open
// "Software" the cases pass just the last part.
const char kTestKey[] = "Software\\KelvaneRegistryTest";

// On 64-bit Windows the shipped 32-bit programs work in the registry's 32-bit
// view (HKLM\Software\Wow6432Node); every way in, the 64-bit build too, so
// that it lands where they do. A key of the same name in the 64-bit view is
// neither read nor removed.
TEST(Registry, EveryKeyLiesInTheViewOfThe32BitPrograms) {
    const std::string base = kTestKey;
    const bool twoViews = wine_test::On64BitWindows();
    if (twoViews) {
        ASSERT_TRUE(SetText(base, "Where", "64-bit view", REG_SZ, KEY_WOW64_64KEY));
    }
    {
        Registry registry;
        ASSERT_TRUE(registry.EnterKey(base, true));
        registry.WriteCodePageText("Where", "32-bit view");
        registry.CreateSubkey("Below");
        EXPECT_EQ(registry.ReadText("Where"), "32-bit view");
    }
    const std::string whole = wine_test::InTheWholeRegistry(base);
    EXPECT_EQ(wine_test::TextIn(whole, "Where", KEY_WOW64_64KEY), "32-bit view");
    EXPECT_TRUE(KeyExists(whole + "\\Below", KEY_WOW64_64KEY));
    std::string text;
    EXPECT_TRUE(ReadRegistryText(HKEY_LOCAL_MACHINE, kTestKey, "Where", &text));
    EXPECT_EQ(text, "32-bit view");

    Registry registry;
    ASSERT_TRUE(registry.EnterKey("Software", false));
    EXPECT_EQ(registry.DeleteKeyTree("KelvaneRegistryTest"), Registry::Removal::Removed);
    EXPECT_FALSE(KeyExists(base));
    if (twoViews) {
        EXPECT_EQ(wine_test::TextIn(base, "Where", KEY_WOW64_64KEY), "64-bit view");
        EXPECT_FALSE(KeyExists(base + "\\Below", KEY_WOW64_64KEY));
        EXPECT_TRUE(wine_test::DeleteTree(base, KEY_WOW64_64KEY));
    }
}

// The same whether the keys on the way are held or not.
TEST(Registry, OpenKeyDescendsFromTheOpenKeyAndNeverCreates) {
    const std::string base = kTestKey;
    ASSERT_TRUE(CreateSubkey(base + "\\A\\B"));
    ASSERT_TRUE(SetText(base + "\\A\\B", "Where", "B"));
    ASSERT_TRUE(SetText(base + "\\A", "Where", "A"));

    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "held" : "not held");
        Registry registry;
        if (hold)
            registry.HoldKeys();
        EXPECT_FALSE(registry.HasCurrentKey());
        EXPECT_FALSE(registry.EnterKey("KelvaneRegistryTest", false));  // not below the root
        EXPECT_FALSE(KeyExists("KelvaneRegistryTest"));

        ASSERT_TRUE(registry.EnterKey("Software", false));
        ASSERT_TRUE(registry.EnterKey("KelvaneRegistryTest", false));
        ASSERT_TRUE(registry.EnterKey("A", false));
        EXPECT_EQ(registry.ReadText("Where"), "A");

        // A failed open leaves the open key as it was and creates nothing.
        EXPECT_FALSE(registry.EnterKey("Missing", false));
        EXPECT_FALSE(KeyExists(base + "\\A\\Missing"));
        EXPECT_EQ(registry.ReadText("where"), "A");

        ASSERT_TRUE(registry.EnterKey("b", false));  // names ignore letter case
        EXPECT_EQ(registry.ReadText("Where"), "B");

        // After closing, names start from the root again; several levels at once.
        registry.ReturnToRoot();
        EXPECT_FALSE(registry.HasCurrentKey());
        EXPECT_EQ(registry.ReadText("Where"), "");
        EXPECT_FALSE(registry.EnterKey("A", false));
        ASSERT_TRUE(registry.EnterKey(base + "\\A", false));
        EXPECT_EQ(registry.ReadText("Where"), "A");

        // Creation only when asked for.
        registry.ReturnToRoot();
        ASSERT_TRUE(registry.EnterKey(base + "\\New\\Deep", true));
        EXPECT_TRUE(KeyExists(base + "\\New\\Deep"));
        EXPECT_TRUE(wine_test::DeleteTree(base + "\\New"));
    }
}

// A held key below a deleted one is let go of: entering its path again finds
// the key gone, or a new one in its place, never the deleted key.
TEST(Registry, AHeldKeyGoesWithItsDeletion) {
    const std::string base = kTestKey;
    ASSERT_TRUE(SetText(base, "Where", "base"));
    Registry registry;
    registry.HoldKeys();
    ASSERT_TRUE(registry.EnterKey(base + "\\Gone\\Deep", true));
    registry.ReturnToRoot();
    ASSERT_TRUE(registry.EnterKey(base, false));
    EXPECT_EQ(registry.DeleteKeyTree("Gone"), Registry::Removal::Removed);
    EXPECT_EQ(registry.ReadText("Where"), "base");  // the open key stays open
    registry.ReturnToRoot();
    EXPECT_FALSE(registry.EnterKey(base + "\\Gone\\Deep", false));
    ASSERT_TRUE(registry.EnterKey(base + "\\Gone\\Deep", true));
    registry.WriteText("Here", "ja");
    EXPECT_EQ(wine_test::TextIn(base + "\\Gone\\Deep", "Here"), "ja");
    registry.ReturnToRoot();
    EXPECT_TRUE(wine_test::DeleteTree(base));
}

TEST(Registry, ReadStringGivesBothTextTypesUnexpandedAndRejectsOtherTypes) {
    const std::string base = kTestKey;
    ASSERT_TRUE(CreateSubkey(base));
    ASSERT_TRUE(SetText(base, "Plain", "C:\\Program Files\\BDE\\"));
    ASSERT_TRUE(SetText(base, "Expandable", "%SystemRoot%\\BDE;%ProgramFiles%", REG_EXPAND_SZ));
    ASSERT_TRUE(SetText(base, "Empty", ""));
    // Three bytes with no terminator: the read must take its length from the stored size and not
    // run on past the data.
    ASSERT_TRUE(SetValue(base, "NoTerminator", REG_SZ, "abc", 3));
    // Six bytes, a, b, NUL, c, d, NUL: the text ends at the first NUL, so "ab" is expected
    // although more data follows.
    ASSERT_TRUE(SetValue(base, "InnerNul", REG_SZ, "ab\0cd", 6));
    const DWORD number = 7;
    ASSERT_TRUE(SetValue(base, "Number", REG_DWORD, &number, sizeof number));
    ASSERT_TRUE(SetValue(base, "Binary", REG_BINARY, "x", 1));
    ASSERT_TRUE(SetValue(base, "Multi", REG_MULTI_SZ, "a\0b\0", 5));
    ASSERT_TRUE(SetValue(base, "EmptyBinary", REG_BINARY, nullptr, 0));

    Registry registry;
    ASSERT_TRUE(registry.EnterKey(base, false));
    EXPECT_EQ(registry.ReadText("Plain"), "C:\\Program Files\\BDE\\");
    EXPECT_EQ(registry.ReadText("EXPANDABLE"), "%SystemRoot%\\BDE;%ProgramFiles%");
    EXPECT_EQ(registry.ReadText("Empty"), "");
    EXPECT_EQ(registry.ReadText("Absent"), "");
    EXPECT_EQ(registry.ReadText("NoTerminator"), "abc");
    EXPECT_EQ(registry.ReadText("InnerNul"), "ab");
    // The type is REG_BINARY as for "Binary" above, but with zero bytes it reads as empty text,
    // where the single byte of "Binary" raises.
    EXPECT_EQ(registry.ReadText("EmptyBinary"), "");  // holds no data

    for (const char* name : {"Number", "Binary", "Multi"}) {
        try {
            registry.ReadText(name);
            ADD_FAILURE() << name << " was read as text";
        } catch (const RegistryError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid data type for '") + name + "'");
            EXPECT_EQ(error.Code(), ERROR_INVALID_DATATYPE);
        }
    }
    // The cursor is still usable after an error.
    EXPECT_EQ(registry.ReadText("Plain"), "C:\\Program Files\\BDE\\");
}

TEST(Registry, DeleteKeyRemovesTheWholeSubtreeAndNothingElse) {
    const std::string base = kTestKey;
    const std::string engine = base + "\\Database Engine";
    for (const char* sub : {"\\Settings\\DRIVERS\\PARADOX\\INIT", "\\Settings\\DRIVERS\\PARADOX\\TABLE CREATE",
                            "\\Settings\\SYSTEM\\INIT", "\\Empty"}) {
        ASSERT_TRUE(CreateSubkey(engine + sub));
    }
    for (int i = 0; i < 40; ++i)  // more subkeys than one enumeration pass would meet while deleting
        ASSERT_TRUE(CreateSubkey(engine + "\\Many\\Key" + std::to_string(i)));
    ASSERT_TRUE(SetText(engine, "DLLPATH", "C:\\BDE\\"));
    ASSERT_TRUE(SetText(engine + "\\Settings\\DRIVERS\\PARADOX\\INIT", "VERSION", "4.0"));
    ASSERT_TRUE(CreateSubkey(base + "\\Database Engine Sibling"));
    ASSERT_TRUE(SetText(base, "Kept", "yes"));

    Registry registry;
    ASSERT_TRUE(registry.EnterKey("Software", false));
    ASSERT_TRUE(registry.EnterKey("KelvaneRegistryTest", false));
    EXPECT_EQ(registry.DeleteKeyTree(""), Registry::Removal::Absent);  // never the open key itself
    EXPECT_TRUE(KeyExists(engine));
    EXPECT_EQ(registry.DeleteKeyTree("database engine"), Registry::Removal::Removed);
    EXPECT_FALSE(KeyExists(engine));
    EXPECT_TRUE(KeyExists(base + "\\Database Engine Sibling"));
    EXPECT_EQ(registry.ReadText("Kept"), "yes");                                      // still the open key
    EXPECT_EQ(registry.DeleteKeyTree("Database Engine"), Registry::Removal::Absent);  // no error

    // With no key open, the name is taken from the root key.
    registry.ReturnToRoot();
    EXPECT_EQ(registry.DeleteKeyTree(base), Registry::Removal::Removed);
    EXPECT_FALSE(KeyExists(base));
    EXPECT_TRUE(KeyExists("Software"));
}

TEST(Registry, WritingSideCreatesWritesAndRaises) {
    const std::string base = kTestKey;
    Registry registry;
    // With no key open, a write raises instead of landing in the root key.
    try {
        registry.WriteCodePageText("CONFIGFILE01", "x");
        ADD_FAILURE() << "wrote without an open key";
    } catch (const RegistryError& error) {
        EXPECT_STREQ(error.what(), "The registry value cannot be written: 'CONFIGFILE01'");
        EXPECT_EQ(error.Code(), ERROR_INVALID_HANDLE);
    }

    ASSERT_TRUE(registry.EnterKey("Software", true));
    ASSERT_TRUE(registry.EnterKey("KelvaneRegistryTest", true));
    ASSERT_TRUE(registry.EnterKey("DBASE", true));
    // That the cursor stays on DBASE is proved further down, where LEVEL is found in DBASE and not
    // in TABLE CREATE.
    registry.CreateSubkey("TABLE CREATE");  // created, not entered
    EXPECT_TRUE(KeyExists(base + "\\DBASE\\TABLE CREATE"));
    registry.WriteCodePageText("LEVEL", "7");
    registry.WriteCodePageText("Empty", "");
    registry.WriteCodePageText("LEVEL", "25");  // overwrites
    registry.CreateSubkey("TABLE CREATE");      // an existing key is no error

    char text[16] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof text;
    // Read through the API, since ReadText would hide the stored type and size; RRF_RT_ANY accepts
    // every type, which leaves the type check to the test.
    ASSERT_EQ(RegGetValueA(wine_test::OpenMachineKey(base + "\\DBASE").Get(), nullptr, "LEVEL", RRF_RT_ANY, &type, text,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "25");
    // Two characters and the terminator: the size counts the NUL, and nothing of the earlier "7"
    // is left.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(registry.ReadText("Empty"), "");
    EXPECT_FALSE(KeyExists(base + "\\DBASE\\TABLE CREATE\\LEVEL"));

    // The open key deleted behind the cursor's back: both operations raise with
    // the registry's own code.
    ASSERT_TRUE(wine_test::DeleteTree(base));
    ASSERT_FALSE(KeyExists(base));
    try {
        registry.WriteCodePageText("LEVEL", "7");
        ADD_FAILURE() << "wrote into a deleted key";
    } catch (const RegistryError& error) {
        EXPECT_STREQ(error.what(), "The registry value cannot be written: 'LEVEL'");
        // Only a failure code is required, not a particular one; the message is fixed, the code is
        // whatever the registry reports.
        EXPECT_NE(error.Code(), ERROR_SUCCESS);
    }
    try {
        registry.CreateSubkey("INIT");
        ADD_FAILURE() << "created below a deleted key";
    } catch (const RegistryError& error) {
        EXPECT_STREQ(error.what(), "The registry key cannot be created: INIT");
        EXPECT_NE(error.Code(), ERROR_SUCCESS);
    }
}

// Texts of our own (the maker's name in the uninstall entry) are UTF-8 and
// reach the registry as they are, whatever the code page; numbers as REG_DWORD.
TEST(Registry, TextsKeepTheirCharactersAndNumbersTheirType) {
    const std::string base = kTestKey;
    Registry registry;
    // Wrapped as functions so that both writing methods go through the same check for a missing
    // open key.
    for (const auto& write : {std::function<void()>([&] { registry.WriteText("Publisher", "x"); }),
                              std::function<void()>([&] { registry.WriteNumber("NoModify", 1); })}) {
        try {
            write();
            ADD_FAILURE() << "wrote without an open key";
        } catch (const RegistryError& error) {
            EXPECT_EQ(error.Code(), ERROR_INVALID_HANDLE);
        }
    }
    ASSERT_TRUE(registry.EnterKey(base, true));
    registry.WriteText("Publisher", "M\xC3\xBCller \xE5\x8C\x97 GmbH");  // "Müller 北 GmbH"
    registry.WriteText("Empty", "");
    // The largest DWORD: it would come back changed if the number passed through a narrower type
    // on its way.
    registry.WriteNumber("EstimatedSize", 0xFFFFFFFFu);
    registry.WriteNumber("NoModify", 1);

    // The wide API is used so that no code page takes part in the check; the narrow one could lose
    // the Chinese character.
    wchar_t text[32] = {};
    DWORD type = REG_NONE, size = sizeof text;
    ASSERT_EQ(
        RegGetValueW(wine_test::OpenMachineKey(base).Get(), nullptr, L"Publisher", RRF_RT_ANY, &type, text, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(text), L"M\u00FCller \u5317 GmbH");
    // Thirteen characters and the terminator make 14 units of two bytes, 28 in all; the size is in
    // bytes, not characters.
    EXPECT_EQ(size, sizeof(L"M\u00FCller \u5317 GmbH"));
    // The call before replaced the buffer's size with that of the data, so the full capacity is
    // set again.
    size = sizeof text;
    ASSERT_EQ(RegGetValueW(wine_test::OpenMachineKey(base).Get(), nullptr, L"Empty", RRF_RT_ANY, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, sizeof(wchar_t));
    for (const auto& [name, number] : {std::pair<const char*, DWORD>{"EstimatedSize", 0xFFFFFFFFu}, {"NoModify", 1}}) {
        DWORD data = 0;
        // Needed on each pass: after the empty text above, size holds 2, too little for a
        // four-byte number, and the call would fail.
        size = sizeof data;
        ASSERT_EQ(RegGetValueA(wine_test::OpenMachineKey(base).Get(), nullptr, name, RRF_RT_ANY, &type, &data, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
        EXPECT_EQ(data, number) << name;
        EXPECT_EQ(size, sizeof data);
    }
    registry.ReturnToRoot();
    EXPECT_TRUE(wine_test::DeleteTree(base));
}

// Both programs run elevated, and sites let users write the engine's key: a
// registry link planted there must not lead an administrator's deletions or
// writes into the key it names.
TEST(Registry, ALinkIsNeverEnteredNorWrittenThroughAndIsDeletedAsItself) {
    const std::string base = kTestKey;
    wine_test::DeleteTree(base);
    ASSERT_TRUE(wine_test::MakeVictim());
    ASSERT_TRUE(CreateSubkey(base + "\\Engine\\Settings\\INIT"));
    ASSERT_TRUE(wine_test::MakeRegistryLink(base + "\\Engine\\Settings\\Verweis", wine_test::kVictimNativeName));
    ASSERT_TRUE(wine_test::MakeRegistryLink(base + "\\Itself", wine_test::kVictimNativeName));
    ASSERT_TRUE(KeyExists(base + "\\Itself\\Kind")) << "this Wine does not follow registry links";

    // Neither at the end of a path nor on the way, to read or to write; nor
    // below a held key.
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "held" : "not held");
        Registry registry;
        if (hold)
            registry.HoldKeys();
        for (const bool canCreate : {false, true}) {
            registry.ReturnToRoot();
            EXPECT_FALSE(registry.EnterKey(base + "\\Engine\\Settings\\Verweis", canCreate));
            EXPECT_FALSE(registry.EnterKey(base + "\\Engine\\Settings\\Verweis\\Kind", canCreate));
            EXPECT_FALSE(registry.EnterKey(base + "\\Itself\\Neu", canCreate));
            EXPECT_FALSE(registry.HasCurrentKey());
        }
        ASSERT_TRUE(registry.EnterKey(base + "\\Engine\\Settings", false));
        EXPECT_THROW(registry.CreateSubkey("Verweis"), RegistryError);
        registry.CreateSubkey("INIT");  // a key of its own stays fine
        ASSERT_TRUE(registry.EnterKey("INIT", false));
    }
    EXPECT_TRUE(wine_test::VictimIntact());

    Registry registry;
    ASSERT_TRUE(registry.EnterKey(base, false));
    EXPECT_EQ(registry.DeleteKeyTree("Engine"), Registry::Removal::Removed);
    EXPECT_EQ(registry.DeleteKeyTree("Itself"), Registry::Removal::Removed);
    EXPECT_FALSE(KeyExists(base + "\\Engine"));
    EXPECT_FALSE(wine_test::IsRegistryLink(base + "\\Itself"));
    EXPECT_TRUE(wine_test::VictimIntact());
    registry.ReturnToRoot();
    EXPECT_TRUE(wine_test::DeleteTree(base));
    EXPECT_TRUE(wine_test::DeleteTree(wine_test::kVictimKey, wine_test::kVictimView));
}

// A key below that the system will not delete keeps its parents, and says so.
TEST(Registry, AKeyThatCannotBeDeletedStaysWithItsParents) {
    const std::string base = kTestKey;
    ASSERT_TRUE(CreateSubkey(base + "\\Engine\\Settings\\Other"));
    ASSERT_TRUE(wine_test::LockAgainstDeletion(base + "\\Engine\\Settings\\Locked", true));
    Registry registry;
    ASSERT_TRUE(registry.EnterKey(base, false));
    EXPECT_EQ(registry.DeleteKeyTree("Engine"), Registry::Removal::Stays);
    EXPECT_TRUE(KeyExists(base + "\\Engine\\Settings\\Locked"));
    EXPECT_FALSE(KeyExists(base + "\\Engine\\Settings\\Other"));  // what can go, goes

    ASSERT_TRUE(wine_test::LockAgainstDeletion(base + "\\Engine\\Settings\\Locked", false));
    EXPECT_EQ(registry.DeleteKeyTree("Engine"), Registry::Removal::Removed);
    registry.ReturnToRoot();
    EXPECT_TRUE(wine_test::DeleteTree(base));
}

}  // namespace
