#include "EngineConfiguration.h"

#include "Registry.h"

namespace {

std::vector<std::string> Levels(const std::string& path) {
    std::vector<std::string> levels;
    size_t start = 0;
    for (size_t end; (end = path.find('\\', start)) != std::string::npos; start = end + 1)
        levels.push_back(path.substr(start, end - start));
    levels.push_back(path.substr(start));
    return levels;
}

}  // namespace

void WriteEngineConfiguration(Registry& registry,
                              const std::string& installDirectory,
                              const std::string& windowsFolder) {
    for (const ConfigurationStep& step : EngineConfigurationSteps()) {
        for (const std::string& level : Levels(step.path)) {
            // A key that can be neither opened nor created must not send its
            // values into the key above it.
            if (!registry.OpenKey(level, true))
                throw ERegistryException(ERROR_CANTOPEN, "Failed to open or create key '" + level + "'");
        }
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
