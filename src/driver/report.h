// The run's failure messages, each worded once.
#pragma once

// Says "Could not " with the verb (ending in a blank) and the name.
void report_could_not_do(const char* name, const char* verb);

// Says that name could not be opened (or created).
void report_could_not(const char* name, bool creating);

// Says that nodediff_name doesn't match nodelist_name.
void report_mismatch();

// Says that another run is updating the family of the pattern.
void report_busy(const char* pattern);

// Says that an old file was replaced by another during the run, so it stays.
void report_changed(const char* name);
