// kelvane-inspect: shows the layout of an installer image, who signed each
// part, and says whether it is sound. Exit code 0 when it is, 1 when it is
// not, 2 when the file cannot be read. With --signed, a part of ours that
// carries no signature makes it unsound.
//
//   kelvane-inspect [--signed] Kelvane.exe
#include "tools/ImageInspection.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    InspectionRules rules;
    if (argc == 3 && std::strcmp(argv[1], "--signed") == 0) {
        rules.everyOwnPartSigned = true;
        --argc, ++argv;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-inspect [--signed] Kelvane.exe\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kelvane-inspect: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const InstallerImageReport report = InspectInstallerImage(image, rules);
    std::fputs(FormatReport(report).c_str(), stdout);
    return report.Sound() ? 0 : 1;
}
