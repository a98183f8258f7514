// The engine's registry configuration and the uninstall registration, as data:
// the keys and values in the order they are written.
#pragma once

#include <string>
#include <vector>

class Registry;

enum class ValueSource {
    Literal,           // the text as it stands
    InstallDirectory,  // the install directory (ending in a backslash) followed by the text
    WindowsFolder,     // the Windows folder followed by the text
};

struct ConfigurationValue {
    const char* name;
    const char* text;
    ValueSource source = ValueSource::Literal;
};

// One stretch of the writing: open `path` below the current key (below the
// root key after a close), creating every missing level, create `createdKey`
// there without entering it, write the values, and close if `close` says so.
struct ConfigurationStep {
    const char* path;
    std::vector<ConfigurationValue> values;
    const char* createdKey = nullptr;
    bool close = true;
};

const std::vector<ConfigurationStep>& EngineConfigurationSteps();

// Writes every step into HKEY_LOCAL_MACHINE through `registry`, creating
// missing keys. Raises ERegistryException when a key can be neither opened
// nor created, or a value cannot be written; nothing written is rolled back.
void WriteEngineConfiguration(Registry& registry,
                              const std::string& installDirectory,
                              const std::string& windowsFolder);
