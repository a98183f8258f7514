#include "installer/EngineConfiguration.h"

#include "common/Registry.h"
#include "common/RunLog.h"

namespace {

// Whether the open key's value `name` is there with data: text that is not
// empty, or a value of another type that holds bytes (kept too: nothing an
// administrator put there is lost).
bool HoldsData(Registry& registry, const char* name) {
    try {
        return !registry.ReadText(name).empty();
    } catch (const RegistryError&) {
        return true;
    }
}

}  // namespace

void WriteEngineConfiguration(Registry& registry, const InstallFacts& facts) {
    // The steps share most of their levels: each key is opened, and checked,
    // once, and every step starts from the deepest key of its path already open.
    registry.HoldKeys();
    std::string at;
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        if (!at.empty())
            at += '\\';
        at += step.path;
        // A key that can be neither opened nor created must not send its
        // values into the key above it.
        if (!registry.EnterKey(step.path, true))
            throw RegistryError(ERROR_CANTOPEN, std::string("Failed to open or create key '") + step.path + "'");
        if (step.createdKey)
            registry.CreateSubkey(step.createdKey);
        for (const ConfigurationValue& value : step.values) {
            if (value.rule == WriteRule::WhereAbsentOrEmpty && HoldsData(registry, value.name)) {
                run_log::Line("keep " + run_log::Message(at + "\\" + value.name) + ": it holds data already");
                continue;
            }
            if (value.kind == ValueKind::Number)
                registry.WriteNumber(value.name, ValueNumber(value, facts));
            else
                registry.WriteText(value.name, ValueData(value, facts));
        }
        if (step.close) {
            registry.ReturnToRoot();
            at.clear();
        }
    }
    registry.ReleaseKeys();
}
