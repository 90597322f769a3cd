// Writes a window program's man page at build time: the page's template with the program's
// option table (the one its --help is made from) in place of @OPTIONS@ and the version in
// place of @VERSION@, so that the page cannot fall behind --help. Needs no Qt and no display.
//   vexo_man_page downloader|uploader TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "downloader/core/CommandLine.h"
#include "packaging/man/Roff.h"
#include "uploader/core/CommandLine.h"
#include "vexo/Version.h"

namespace {

bool ReadFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && in.is_open();
}

template <typename Option, size_t N>
std::string Options(const Option (&table)[N]) {
    std::string out;
    for (const Option& option : table)
        out += manpage::OptionItem(option.name, option.valueName, option.description);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: vexo_man_page downloader|uploader TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    const std::string_view program = argv[1];
    std::string options;
    if (program == "downloader") {
        options = Options(downloader::CommandLineOptions);
    } else if (program == "uploader") {
        options = Options(uploader::CommandLineOptions);
    } else {
        std::fprintf(stderr, "vexo_man_page: no option table for '%s'\n", argv[1]);
        return 2;
    }

    std::string page;
    if (!ReadFile(argv[2], page)) {
        std::fprintf(stderr, "vexo_man_page: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string error;
    if (!manpage::FillTemplate(page, options, VEXO_VERSION, error)) {
        std::fprintf(stderr, "vexo_man_page: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "vexo_man_page: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
