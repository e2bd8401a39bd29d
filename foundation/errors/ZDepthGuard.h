#pragma once
// ZDepthGuard: counts one level of nesting for as long as it lives, so that
// readers of nested data can cap their recursion and unwind the count on
// every exit, exceptions included.

class ZDepthGuard {
public:
    explicit ZDepthGuard(int& depth) : depth(depth) { ++depth; }
    ~ZDepthGuard() { --depth; }
    ZDepthGuard(const ZDepthGuard&) = delete;
    ZDepthGuard& operator=(const ZDepthGuard&) = delete;

private:
    int& depth;
};
