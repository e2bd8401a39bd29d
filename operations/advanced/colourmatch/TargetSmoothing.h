// Noise reduction of matched colours. Neighbouring colours of the picture
// can be paired with quite different source colours, which shows as colour
// noise once the picture is recoloured. Each sample's partner colour is
// therefore pulled, by the amount a (0 to 1), towards a weighted mean of
// the partner colours of its five nearest other samples (found through the
// brightness buckets, strictly closer than 32768 in squared 8-bit units,
// 2^31 in 16-bit ones), nearer neighbours weighing more.
#pragma once

#include "operations/colour/ColourSetMatch.h"

#include <cstdint>

// targets[matches[i]] becomes the smoothed partner colour of samples[i]
// for every i: matches pairs sample i with source_samples[matches[i]] (a
// permutation of 0 to n_samples - 1), buckets is the bucket table of
// samples (n_buckets buckets). With a = 0 the targets are the source
// samples. A sample without neighbours keeps its partner colour; one with
// a single neighbour moves towards that neighbour's partner.
void smooth_targets8(const ColourSample* samples, const ColourSample* source_samples, ColourSample* targets,
                     const int32_t* buckets, const int* matches, float a, int n_samples, int n_buckets);
void smooth_targets16(const ColourSample* samples, const ColourSample* source_samples, ColourSample* targets,
                      const int32_t* buckets, const int* matches, float a, int n_samples, int n_buckets);
