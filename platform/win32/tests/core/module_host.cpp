// Loads the module named on the command line and ends the process with it still loaded,
// so the test can see what happens to a module at process exit.
#include "kzwin/module.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return LoadLibraryA(argv[1]) ? 0 : 1;
}
