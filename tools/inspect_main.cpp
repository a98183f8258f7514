// kelvane-inspect: shows the layout of an installer image and says whether it
// is sound. Exit code 0 when it is, 1 when it is not, 2 when the file cannot
// be read.
//
//   kelvane-inspect Kelvane.exe
#include "ImageInspection.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-inspect Kelvane.exe\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kelvane-inspect: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const InstallerImageReport report = InspectInstallerImage(image);
    std::fputs(FormatReport(report).c_str(), stdout);
    return report.Sound() ? 0 : 1;
}
