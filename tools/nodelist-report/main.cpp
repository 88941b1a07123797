// nodelist-report: what changed between two issues of a nodelist, as text and as a page.
#include "tools/nodelist-report/command.h"

int main(int argc, char** argv) {
    return nodelist_report::run(argc, argv);
}
