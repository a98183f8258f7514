#include "EngineConfiguration.h"

#include "Registry.h"

void WriteEngineConfiguration(Registry& registry, const InstallFacts& facts) {
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        // The whole path in one call, which creates every missing level: one
        // round trip per group instead of one per level. A key that can be
        // neither opened nor created must not send its values into the key
        // above it.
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
}
