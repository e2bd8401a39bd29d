// Registers the kinds the colour-correct and filter tests build nets of:
// the general test kinds (map source, dummy, selections) and the colour
// kinds under test.
#pragma once

void register_colour_correct_test_kinds();
