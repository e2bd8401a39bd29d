#pragma once
// Where the tests and benchmarks find the committed files they read (data/,
// tests/data/): the source tree the build was configured from. The folder is
// given at run time by a small source the build writes, rather than compiled
// into each file that reads one, so that those files compile the same in a
// clone in any folder and share the compiler cache's entries.
class QString;

// The source tree's folder, without a closing '/'.
const char* inq_source_folder();

// The source tree's folder followed by tail, e.g. "/data/Sky/sm.sm".
QString inq_source_path(const char* tail);

// The build's folder (programs built for the tests, artefacts), given the
// same way, without a closing '/'.
const char* inq_build_folder();
