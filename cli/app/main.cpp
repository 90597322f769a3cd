#include "cli/app/Vexoprog.h"

int main(int argc, char** argv) { return vexoprog::RunVexoprog(argc, argv); }
