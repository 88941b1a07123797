// The hatch: after the publication's commit point the published files go into file
// echoes, for every link a TIC file and two lines in its flow file of the binkley-style
// outbound (hatch.cpp); the control lines that say how (hatch_settings.cpp).
//
// A hatch is a job in the hatch queue (ticdir/queue/), written before the issue is
// renamed into place: it names the issue (by its file's identity, so that a job of a
// publication that never happened is recognised and dropped), the files it hatches (kept
// copies in ticdir/hatched/JOB/, which the next publication does not replace) and every
// link with the files already placed for it. A run places the jobs of the queue first,
// then its own; a job stays until every link has every file, and while one waits the run
// ends with 94. No password is stored: each placement reads it from the "hatchto" lines.
#pragma once

#include "maker/maker.h"
#include "maker/publication.h"

#include <string>

namespace maker {

// ---------------------------------------------------------------------------------
// Control lines (hatch_settings.cpp)

// Handles the hatch keywords ("hatch", "hatchto", "outbound", "ticdir", "hatchflavour",
// "hatchwait"); false for any other keyword.
bool hatch_control_line(const char* keyword, char* rest);
// After the control file: the outbound made absolute (never created), the ticdir's
// default ("tic" beside the outbound).
void complete_hatch_settings();
// brindle -c: the hatch settings, links without their passwords, and each problem as a
// level-5 line (counted as the check's problems).
void print_hatch_settings();

// The text form of a flavour ("normal", "crash", "hold").
const char* flavour_name(int flavour);

// ---------------------------------------------------------------------------------
// The hatch (hatch.cpp)

// Once the issue is whole, while the nodediff is made: begins the CRC-32 of the hatched
// issue on helper threads, and makes the folders of the run's job.
void start_hatch(publication& pub);
// Before publish_all: writes the job of this publication into the hatch queue, with the
// kept copies of the files it hatches (made from the files still under their temporary
// names). False (logged) when it cannot: the run then publishes nothing. True when
// nothing is to be hatched.
bool prepare_hatch(publication& pub, const issue_names& names);
// The publication did not happen: its job and kept copies go.
void abandon_hatch();
// After the commit point: places the job of this publication.
void place_new_hatch();
// At the start of a run: removes the busy flags and the TICs listed in no flow file that
// a killed run of this site left, then places the jobs waiting in the hatch queue, in
// their order.
void place_queued_hatches();
// Forgets the job between prepare_hatch and place_new_hatch (reset_process_state).
void forget_hatch_job();

} // namespace maker
