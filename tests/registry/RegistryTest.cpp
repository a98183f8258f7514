#include "Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kTestKey[] = "Software\\KelvaneRegistryTest";

bool KeyExists(const std::string& path) {
    ScopedKey key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

void CreateKey(const std::string& path) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                              nullptr),
              ERROR_SUCCESS)
        << path;
}

void SetValue(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, path.c_str(), name, type, data, size), ERROR_SUCCESS) << name;
}

void SetText(const std::string& path, const char* name, const std::string& text, DWORD type = REG_SZ) {
    SetValue(path, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

TEST(Registry, OpenKeyDescendsFromTheOpenKeyAndNeverCreates) {
    const std::string base = kTestKey;
    CreateKey(base + "\\A\\B");
    SetText(base + "\\A\\B", "Where", "B");
    SetText(base + "\\A", "Where", "A");

    Registry registry;
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_FALSE(registry.OpenKey("KelvaneRegistryTest", false));  // not below the root
    EXPECT_FALSE(KeyExists("KelvaneRegistryTest"));

    ASSERT_TRUE(registry.OpenKey("Software", false));
    ASSERT_TRUE(registry.OpenKey("KelvaneRegistryTest", false));
    ASSERT_TRUE(registry.OpenKey("A", false));
    EXPECT_EQ(registry.ReadString("Where"), "A");

    // A failed open leaves the open key as it was and creates nothing.
    EXPECT_FALSE(registry.OpenKey("Missing", false));
    EXPECT_FALSE(KeyExists(base + "\\A\\Missing"));
    EXPECT_EQ(registry.ReadString("where"), "A");

    ASSERT_TRUE(registry.OpenKey("b", false));  // names ignore letter case
    EXPECT_EQ(registry.ReadString("Where"), "B");

    // After closing, names start from the root again; several levels at once.
    registry.CloseKey();
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(registry.ReadString("Where"), "");
    EXPECT_FALSE(registry.OpenKey("A", false));
    ASSERT_TRUE(registry.OpenKey(base + "\\A", false));
    EXPECT_EQ(registry.ReadString("Where"), "A");

    // Creation only when asked for.
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey(base + "\\New\\Deep", true));
    EXPECT_TRUE(KeyExists(base + "\\New\\Deep"));
}

TEST(Registry, ReadStringGivesBothTextTypesUnexpandedAndRejectsOtherTypes) {
    const std::string base = kTestKey;
    CreateKey(base);
    SetText(base, "Plain", "C:\\Program Files\\BDE\\");
    SetText(base, "Expandable", "%SystemRoot%\\BDE;%ProgramFiles%", REG_EXPAND_SZ);
    SetText(base, "Empty", "");
    SetValue(base, "NoTerminator", REG_SZ, "abc", 3);
    SetValue(base, "InnerNul", REG_SZ, "ab\0cd", 6);
    const DWORD number = 7;
    SetValue(base, "Number", REG_DWORD, &number, sizeof number);
    SetValue(base, "Binary", REG_BINARY, "x", 1);
    SetValue(base, "Multi", REG_MULTI_SZ, "a\0b\0", 5);
    SetValue(base, "EmptyBinary", REG_BINARY, nullptr, 0);

    Registry registry;
    ASSERT_TRUE(registry.OpenKey(base, false));
    EXPECT_EQ(registry.ReadString("Plain"), "C:\\Program Files\\BDE\\");
    EXPECT_EQ(registry.ReadString("EXPANDABLE"), "%SystemRoot%\\BDE;%ProgramFiles%");
    EXPECT_EQ(registry.ReadString("Empty"), "");
    EXPECT_EQ(registry.ReadString("Absent"), "");
    EXPECT_EQ(registry.ReadString("NoTerminator"), "abc");
    EXPECT_EQ(registry.ReadString("InnerNul"), "ab");
    EXPECT_EQ(registry.ReadString("EmptyBinary"), "");  // holds no data

    for (const char* name : {"Number", "Binary", "Multi"}) {
        try {
            registry.ReadString(name);
            ADD_FAILURE() << name << " was read as text";
        } catch (const ERegistryException& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid data type for '") + name + "'");
            EXPECT_EQ(error.Code(), ERROR_INVALID_DATATYPE);
        }
    }
    // The cursor is still usable after an error.
    EXPECT_EQ(registry.ReadString("Plain"), "C:\\Program Files\\BDE\\");
}

TEST(Registry, DeleteKeyRemovesTheWholeSubtreeAndNothingElse) {
    const std::string base = kTestKey;
    const std::string engine = base + "\\Database Engine";
    for (const char* sub : {"\\Settings\\DRIVERS\\PARADOX\\INIT", "\\Settings\\DRIVERS\\PARADOX\\TABLE CREATE",
                            "\\Settings\\SYSTEM\\INIT", "\\Empty"}) {
        CreateKey(engine + sub);
    }
    for (int i = 0; i < 40; ++i)  // more subkeys than one enumeration pass would meet while deleting
        CreateKey(engine + "\\Many\\Key" + std::to_string(i));
    SetText(engine, "DLLPATH", "C:\\BDE\\");
    SetText(engine + "\\Settings\\DRIVERS\\PARADOX\\INIT", "VERSION", "4.0");
    CreateKey(base + "\\Database Engine Sibling");
    SetText(base, "Kept", "yes");

    Registry registry;
    ASSERT_TRUE(registry.OpenKey("Software", false));
    ASSERT_TRUE(registry.OpenKey("KelvaneRegistryTest", false));
    EXPECT_FALSE(registry.DeleteKey(""));  // never the open key itself
    EXPECT_TRUE(KeyExists(engine));
    EXPECT_TRUE(registry.DeleteKey("database engine"));
    EXPECT_FALSE(KeyExists(engine));
    EXPECT_TRUE(KeyExists(base + "\\Database Engine Sibling"));
    EXPECT_EQ(registry.ReadString("Kept"), "yes");        // still the open key
    EXPECT_FALSE(registry.DeleteKey("Database Engine"));  // absent: no error

    // With no key open, the name is taken from the root key.
    registry.CloseKey();
    EXPECT_TRUE(registry.DeleteKey(base));
    EXPECT_FALSE(KeyExists(base));
    EXPECT_TRUE(KeyExists("Software"));
}

}  // namespace
