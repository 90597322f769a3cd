// Writes vexoprog.1 from the same table as --help, at build time.
#include <fstream>
#include <iostream>

#include "cli/core/Options.h"
#include "vexo/Version.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vexoprog_man OUTPUT\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << vexoprog::ManPage(VEXO_VERSION);
    out.close();
    return out ? 0 : 1;
}
