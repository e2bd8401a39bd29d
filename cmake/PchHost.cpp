// The target that builds a precompiled header other targets share; it has
// no code of its own.
