// nodelist-export: a nodelist as binkd's node lines, as JSON or CSV for BBS software, or
// the entry of one address.
#include "tools/nodelist-export/command.h"

int main(int argc, char** argv) {
    return nodelist_export::run(argc, argv);
}
