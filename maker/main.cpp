/*
 * Hands the command line to brindle_main and returns its result as the process's exit status.
 */
#include "maker/frame.h"
#include "maker/maker.h"

int main(int argc, char** argv) {
    return maker::brindle_main(argc, argv);
}
