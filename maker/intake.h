// The intake of update files from mailfiles and uploads.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

void take_updates();
// False (after a level-5 message naming the two settings) when the directory settings
// would let an arrived file be deleted without being filed or refused on record.
bool directories_safe();
// Removes the temporary files that a killed run left in the site's directories.
void remove_stale_temps();

} // namespace maker
