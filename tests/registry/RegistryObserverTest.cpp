// The cursor tells its observer of each key it makes and each value it
// writes before it does, with what the value held; what the observer raises
// leaves the act undone. And the undo's two acts: a value put back as it was
// stored, a key removed only when it holds nothing, a link never.
#include "common/Registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/registry/RegistryLinks.h"
#include "tests/support/TestRegistry.h"
#include "tests/support/WineTest.h"

namespace {

using namespace wine_test;

const char kTestKey[] = "Software\\KelvaneObserverTest";

// The raw bytes and type of a value, as the undo must put them back.
bool ReadStored(const std::string& key, const std::string& name, StoredValue& value) {
    ScopedKey open;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kProgramsView, open.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    const std::wstring wide(name.begin(), name.end());
    if (RegQueryValueExW(open.Get(), wide.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    value.data.resize(size);
    return RegQueryValueExW(open.Get(), wide.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(value.data.data()),
                            &size) == ERROR_SUCCESS;
}

// Records what it hears and checks that the act has not happened yet.
struct Recorder final : RegistryObserver {
    std::vector<std::string> heard;
    bool refuse = false;

    void BeforeKeyCreated(const std::string& path) override {
        EXPECT_FALSE(KeyExists(path)) << path << " was made before it was told";
        heard.push_back("key " + path);
        if (refuse)
            throw std::runtime_error("refused");
    }
    void BeforeValueWritten(const std::string& key, const std::string& name, const StoredValue* earlier) override {
        StoredValue now;
        const bool there = ReadStored(key, name, now);
        EXPECT_EQ(there, earlier != nullptr) << name;
        if (there && earlier != nullptr) {
            EXPECT_EQ(now.type, earlier->type) << name;
            EXPECT_EQ(now.data, earlier->data) << name << " was written before it was told";
        }
        heard.push_back("value " + key + "|" + name + (earlier ? " had " + std::to_string(earlier->type) : " new"));
        if (refuse)
            throw std::runtime_error("refused");
    }
};

TEST(RegistryObserver, HearsOfEachKeyMadeAndValueWrittenBeforeItIsDone) {
    DeleteTree(kTestKey);
    const std::string base = kTestKey;
    ASSERT_TRUE(SetText(base, "Kept", "earlier", REG_EXPAND_SZ));
    Recorder recorder;
    Registry registry;
    registry.Observe(&recorder);
    ASSERT_TRUE(registry.EnterKey(base + "\\New\\Deeper", true));
    registry.WriteNumber("Fresh", 5);
    registry.CreateSubkey("Sub");
    registry.CreateSubkey("Sub");  // there already: nothing to tell
    registry.ReturnToRoot();
    ASSERT_TRUE(registry.EnterKey(base, true));
    registry.WriteText("Kept", "later");
    const std::vector<std::string> expected = {
        "key " + base + "\\New",
        "key " + base + "\\New\\Deeper",
        "value " + base + "\\New\\Deeper|Fresh new",
        "key " + base + "\\New\\Deeper\\Sub",
        "value " + base + "|Kept had " + std::to_string(REG_EXPAND_SZ),
    };
    EXPECT_EQ(recorder.heard, expected);
    DeleteTree(kTestKey);
}

TEST(RegistryObserver, WhatItRaisesLeavesTheActUndone) {
    DeleteTree(kTestKey);
    ASSERT_TRUE(SetText(kTestKey, "Kept", "earlier", REG_SZ));
    Recorder recorder;
    recorder.refuse = true;
    Registry registry;
    registry.Observe(&recorder);
    EXPECT_THROW(registry.EnterKey(std::string(kTestKey) + "\\New", true), std::runtime_error);
    EXPECT_FALSE(KeyExists(std::string(kTestKey) + "\\New"));
    ASSERT_TRUE(registry.EnterKey(kTestKey, false));
    EXPECT_THROW(registry.WriteText("Kept", "later"), std::runtime_error);
    EXPECT_EQ(TextIn(kTestKey, "Kept"), "earlier");
    DeleteTree(kTestKey);
}

TEST(RegistryObserver, TheUndoPutsValuesBackAndRemovesOnlyEmptyKeysNeverALink) {
    DeleteTree(kTestKey);
    const std::string base = kTestKey;
    // Text that the code page could not hold, and bytes behind its end.
    const StoredValue earlier{REG_EXPAND_SZ, {'%', 0, 0x20, 0x04, 'x', 0, 0, 0, 'z', 0}};
    ASSERT_TRUE(CreateSubkey(base + "\\Empty"));
    ASSERT_TRUE(SetText(base + "\\Held", "Other", "somebody's", REG_SZ));
    ASSERT_TRUE(MakeVictim());
    ASSERT_TRUE(MakeRegistryLink(base + "\\Link", kVictimNativeName));
    Registry registry;
    ASSERT_TRUE(registry.EnterKey(base, false));
    registry.WriteNumber("Value", 7);
    EXPECT_EQ(registry.PutValueBack("Value", &earlier), ERROR_SUCCESS);
    StoredValue now;
    ASSERT_TRUE(ReadStored(base, "Value", now));
    EXPECT_EQ(now.type, earlier.type);
    EXPECT_EQ(now.data, earlier.data);
    EXPECT_EQ(registry.PutValueBack("Value", nullptr), ERROR_SUCCESS);
    EXPECT_FALSE(ReadStored(base, "Value", now));
    EXPECT_EQ(registry.PutValueBack("Value", nullptr), ERROR_SUCCESS) << "a value already gone";

    LONG code = 0;
    EXPECT_TRUE(registry.DeleteKeyIfEmpty("Empty", code));
    EXPECT_FALSE(KeyExists(base + "\\Empty"));
    EXPECT_TRUE(registry.DeleteKeyIfEmpty("Held", code));
    EXPECT_TRUE(KeyExists(base + "\\Held")) << "a key holding others' values went";
    EXPECT_TRUE(registry.DeleteKeyIfEmpty("Link", code));
    EXPECT_TRUE(IsRegistryLink(base + "\\Link")) << "the link went";
    EXPECT_TRUE(VictimIntact());
    EXPECT_TRUE(registry.DeleteKeyIfEmpty("Absent", code));
    registry.ReturnToRoot();
    EXPECT_TRUE(RemoveRegistryLink(base + "\\Link"));
    DeleteTree(kTestKey);
}

}  // namespace
