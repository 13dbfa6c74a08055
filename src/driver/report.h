// The run's failure messages, each worded once.
#pragma once

// Says "Could not " with the verb (ending in a blank) and the name.
void report_could_not_do(const char* name, const char* verb);

// Says that reading name failed: "Could not unpack" where the packed file's
// data made no sense (the stream is damaged), else "Could not read".
void report_read_failure(const char* name, bool damaged);

// Says that name could not be opened (or created).
void report_could_not(const char* name, bool creating);

// Says that the nodediff doesn't match the nodelist.
void report_mismatch(const char* nodediff, const char* nodelist);

// Says that another run is updating the family of the pattern.
void report_busy(const char* pattern);

// Says that an old file was replaced by another during the run, so it stays.
void report_changed(const char* name);

// Says that a nodelist's body has not the checksum its first line announces.
void report_fails_own_check(const char* name);

// Says that the newest nodelist is sound and no nodediff is newer.
void report_up_to_date(const char* name);
