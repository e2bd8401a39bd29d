// Usage records: counters of features used, kept in the program's settings
// under the group "useage", one integer per feature id (the smart brush
// counts "area_partitioned" and "area_filled"). Every call opens and closes
// its own settings object; a value that does not read as an integer counts
// as 0. Ids are ASCII.
#pragma once

#include <QString>

// Adds 1 to the id's counter and announces the use on the notification hub
// (ImagingCore::functionality_used). The id must outlive the announcement
// (a literal).
void record_usage(const char* id);
// Stores the larger of the stored value and value (written either way).
void record_usage_max(const char* id, int value);
bool is_usage_recorded(const char* id);
bool is_any_usage_recorded();
// One "key:value" line (line feed ended) per stored key, in the settings'
// key order; empty without records.
QString inq_usage_report();
