// brindle -c: the check of the control file.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

// brindle -c: reads the control file as a run would and reports every problem it finds
// and the settings that result, changing nothing on disk. Returns the exit code: 0 when
// nothing was wrong, 9 otherwise.
int check_control_file();

} // namespace maker
