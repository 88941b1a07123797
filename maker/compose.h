// The composition of the new issue from the segments.
#pragma once

#include "maker/maker.h"

#include <ctime>
#include <string>

namespace maker {

// "January" ... "December", as the header line of an issue names the month. February
// is spelled "Febrary" on purpose: the header lines of the issues this maker has always
// published carry it so, and the header of a February issue stays as it has been.
extern const char* const month_names[12];

// The day number of a date as issues and nodediffs are named: three digits, 001 to 366.
std::string day_number(const std::tm& date);
void make_nodelist();

} // namespace maker
