#pragma once
// Stopping a long computation of the vision library from outside it.
//
// A caller that may have to stop such work (the editor thread when the
// program closes) opens a VCancelScope on its thread with a test. The work
// calls v_cancel_point() between its steps, on the thread that called it;
// the first point at which a test of an open scope answers true throws
// VCancelled, and the test is not asked again at that point. Points outside
// every scope, and points on other threads (the workers of a parallel loop),
// do nothing, so the same code runs unchanged where nobody can stop it.
//
// Work that may throw VCancelled fills its results into locals and sets the
// members that outlive the call only once a step is complete: a cancelled
// call leaves each object as it was before the step, or whole.

#include <exception>
#include <functional>

namespace TavikVisionLib {

class VCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the computation was cancelled"; }
};

class VCancelScope {
public:
    // The test is asked on this thread only, at each point while the scope
    // is open. Scopes nest: a point asks the innermost scope's test first,
    // then the enclosing ones.
    explicit VCancelScope(std::function<bool()> test);
    ~VCancelScope();
    VCancelScope(const VCancelScope&) = delete;
    VCancelScope& operator=(const VCancelScope&) = delete;

private:
    friend void v_cancel_point();
    std::function<bool()> test;
    VCancelScope* enclosing = nullptr;
};

// Throws VCancelled when a scope open on this thread asks to stop.
void v_cancel_point();

}  // namespace TavikVisionLib
