// VariantRun: opens project variants as the window does and watches what
// happens.
//
// open_variant is one variant in this process: the photo is open first (the
// photo the user has open), then a fresh editor opens the variant; one that
// opens is shown at a small and the full level and exported, one that does
// not gives the message the window shows. Afterwards the photo must still
// render as before. The outcome goes to a result file of "key=value" lines.
//
// run_variants runs every variant of a folder in a child process of its own
// (this program again, "open"), at most jobs at once, each under an alarm
// and an address-space limit, and sums up crashes, hangs, peak memory and
// messages that are unclear (no file named, class names or codes).
#pragma once

#include <QString>

namespace project_variants {

// Seconds a variant may take and the address space it may use.
constexpr int variant_alarm_seconds = 60;
constexpr long long variant_address_space = 8LL << 30;

int open_variant(const QString& variant, const QString& photo, const QString& result_path);

// folder: what "make" wrote (photo.jpg, variants/); program: this program.
int run_variants(const QString& folder, int jobs, const QString& program);

// Why a message shown to the user is unclear, or empty when it is clear:
// a class name or an error code in it (the file's own name aside), or, with
// must_name, no mention of the file.
QString unclear_message(const QString& text, const QString& file, bool must_name);

} // namespace project_variants
