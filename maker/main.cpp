#include "maker/maker.h"

int main(int argc, char** argv) {
    return brindle_main(argc, argv);
}
