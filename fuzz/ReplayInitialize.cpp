// What a target that needs no set-up gets: the linker takes this file from the replay library
// only when the target defines no LLVMFuzzerInitialize of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }
