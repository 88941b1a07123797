// corvel: brings a local nodelist up to date by applying the nodediffs that follow it.
#include "applier/corvel.h"

int main(int argc, char** argv) {
    return corvel::corvel_main(argc, argv);
}
