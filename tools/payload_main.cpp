// kelvane-payload: builds the payload archive.
//
//   kelvane-payload --out files.zip --config IDAPI32.CFG --batch DelMorrant.bat
//                   --uninstaller Morrant.exe --engine IDAPI32.DLL
//                   [--distribution DIR] [--scale N]
#include "payload/PayloadBuild.h"
#include "tools/Options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Exit code 2 means the command line was unusable and no file was touched; 1 means the build or
// the write failed.
int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    try {
        options = ParseOptions(
            argc, argv, {"--out", "--config", "--batch", "--uninstaller", "--engine", "--distribution", "--scale"});
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "kelvane-payload: %s\n", error.what());
        return 2;
    }
    // Indexing the map yields an empty string for an option that was not given, so the check below
    // treats absent and empty values alike.
    const std::string out = options["--out"];
    PayloadInputs inputs;
    inputs.configFile = options["--config"];
    inputs.batchFile = options["--batch"];
    inputs.uninstaller = options["--uninstaller"];
    inputs.engineLibrary = options["--engine"];
    inputs.distribution = options["--distribution"];
    // Tested with count because indexing would insert the key; without the option, the default in
    // PayloadInputs stands.
    if (options.count("--scale"))
        inputs.scale = static_cast<unsigned>(std::strtoul(options["--scale"].c_str(), nullptr, 10));
    // Either an engine or a distribution is enough: --distribution DIR without --engine passes.
    if (out.empty() || inputs.configFile.empty() || inputs.batchFile.empty() || inputs.uninstaller.empty() ||
        (inputs.engineLibrary.empty() && inputs.distribution.empty())) {
        std::fprintf(stderr,
                     "usage: kelvane-payload --out FILE --config F --batch F --uninstaller F --engine F "
                     "[--distribution DIR] [--scale N]\n");
        return 2;
    }
    try {
        // The archive is complete in memory before the output is opened and truncated. Warnings
        // leave the exit code at 0.
        const PayloadResult result = BuildPayload(inputs);
        for (const std::string& warning : result.warnings)
            std::fprintf(stderr, "kelvane-payload: warning: %s\n", warning.c_str());
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(result.archive.data()),
                   static_cast<std::streamsize>(result.archive.size()));
        // Closing flushes the buffer, so the test after it catches a failed open, write or flush
        // alike.
        file.close();
        if (!file)
            throw PayloadError("cannot write " + out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-payload: %s\n", error.what());
        // Unwinding has already closed the stream. This also removes an earlier run's archive when
        // BuildPayload throws.
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}
