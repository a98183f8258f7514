#include "EngineConfiguration.h"

#include "Registry.h"

void WriteEngineConfiguration(Registry& registry,
                              const std::string& installDirectory,
                              const std::string& windowsFolder) {
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        // The whole path in one call, which creates every missing level: one
        // round trip per group instead of one per level. A key that can be
        // neither opened nor created must not send its values into the key
        // above it.
        if (!registry.OpenKey(step.path, true))
            throw ERegistryException(ERROR_CANTOPEN, std::string("Failed to open or create key '") + step.path + "'");
        if (step.createdKey)
            registry.CreateKey(step.createdKey);
        for (const ConfigurationValue& value : step.values) {
            const std::string prefix = value.source == ValueSource::InstallDirectory ? installDirectory
                                       : value.source == ValueSource::WindowsFolder  ? windowsFolder
                                                                                     : std::string();
            registry.WriteString(value.name, prefix + value.text);
        }
        if (step.close)
            registry.CloseKey();
    }
}
