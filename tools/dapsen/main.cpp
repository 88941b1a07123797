/*
 * Hands the command line to dapsen_main, whose result becomes the exit code.
 */
#include "tools/dapsen/dapsen.h"

int main(int argc, char** argv) {
    return dapsen_main(argc, argv);
}
