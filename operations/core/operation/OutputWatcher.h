// OutputWatcher: one reader of an operation's output: the consuming
// operation and which of its inputs reads the output. Every output keeps
// the list of its watchers, and those lists mirror the operations' input
// tables, so invalidation walks from an output to its readers directly.
#pragma once

class PixelMapOperation;

struct OutputWatcher {
    PixelMapOperation* operation = nullptr;
    int input = 0;

    bool operator==(const OutputWatcher& other) const
    {
        return operation == other.operation && input == other.input;
    }
    bool operator!=(const OutputWatcher& other) const { return !(*this == other); }
};
