#include "EngineConfiguration.h"

#include "Registry.h"

void WriteEngineConfiguration(Registry& registry, const InstallFacts& facts) {
    // The steps share most of their levels: each key is opened, and checked,
    // once, and every step starts from the deepest key of its path already open.
    registry.HoldKeys();
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        // A key that can be neither opened nor created must not send its
        // values into the key above it.
        if (!registry.EnterKey(step.path, true))
            throw RegistryError(ERROR_CANTOPEN, std::string("Failed to open or create key '") + step.path + "'");
        if (step.createdKey)
            registry.CreateSubkey(step.createdKey);
        for (const ConfigurationValue& value : step.values) {
            if (value.kind == ValueKind::Number)
                registry.WriteNumber(value.name, ValueNumber(value, facts));
            else
                registry.WriteText(value.name, ValueData(value, facts));
        }
        if (step.close)
            registry.ReturnToRoot();
    }
    registry.ReleaseKeys();
}
