// Shared fixtures of the advanced-kind tests.
#pragma once

// The general and colour test kinds, then the advanced kinds, once.
void register_advanced_test_kinds();
