#pragma once
// Cascade classifiers that worker threads can own.
//
// Copies of a cv::CascadeClassifier share its cascade data and its feature
// evaluator, and preparing a detection rewrites image-dependent state inside
// that evaluator, so two threads must never detect with copies of one loaded
// classifier. The face detector's workers therefore each build a classifier
// of their own from the cascade file's text, which is kept in memory when the
// file is loaded; loaded files are shared by every detector of the process.

#include "imaging/multiviewfacedetector/CascadeScan.h"

#include <opencv2/objdetect.hpp>

#include <memory>
#include <string>

// True when the text is XML (starting with a tag) whose elements nest no
// deeper than max_depth, so that OpenCV's parsers, which descend once per
// level on the thread's stack, may read it. Other formats (YAML, JSON) are
// refused: their nesting is not counted.
bool is_shallow_xml(const std::string& text, int max_depth);

// One cascade file, parsed once for the process: the classifier it gives and
// its text in the current cascade format (old-format files are converted when
// they are loaded), from which workers build their own copies. Never used for
// detection itself, so it may be shared by any number of threads.
class loadedCascadeClassifier : public cv::CascadeClassifier
{
public:
    loadedCascadeClassifier(std::string path, std::string contents);

    // The path the file was loaded from, as given.
    const std::string& inq_path() const { return path; }
    // The cascade's text, in the current format.
    const std::string& inq_contents() const { return contents; }
    // The cascade's tables for the search's own scan; empty when the scan
    // cannot run this cascade (the search then runs OpenCV's).
    const cascadeTables& inq_tables() const { return tables; }

private:
    std::string path;
    std::string contents;
    cascadeTables tables;
};

// Loads the cascade file at path, or returns the one already loaded in this
// process when the file has not changed since (same modification time and
// size). Null for an empty path, a file that cannot be read, a file that is
// no cascade, and an old-format cascade that OpenCV cannot convert.
std::shared_ptr<const loadedCascadeClassifier> load_shared_cascade(const std::string& path);

// How many times load_shared_cascade has parsed a file since the process
// started (answers from the process's store are not counted).
int inq_cascade_parse_count();

// A classifier that one worker thread owns and fills from a loaded cascade;
// it shares nothing mutable with the loaded cascade or with other workers.
class reusableCascadeClassifier : public cv::CascadeClassifier
{
public:
    reusableCascadeClassifier() = default;

    // Drops what this classifier held and makes it an independent classifier
    // of source's cascade, parsed from source's text. False, and an empty
    // classifier, when the text does not parse.
    bool copy_from(const loadedCascadeClassifier& source);

    // The same, as an assignment.
    reusableCascadeClassifier& operator=(const loadedCascadeClassifier& source)
    {
        copy_from(source);
        return *this;
    }
};

// How many times reusableCascadeClassifier::copy_from has run since the
// process started, over all threads.
long long inq_cascade_copy_count();
