#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace velliper::test {

// The samples of a PCM WAV file (16-bit integer), its channels mixed, at `rate` (linear
// interpolation), scaled to -1...1: a sound file as a capture at that rate hears it. Empty when the
// file cannot be read.
std::vector<float> waveSamples(const QString& path, int rate);

// 16-bit little-endian mono PCM, scaled to -1...1.
std::vector<float> pcm16Samples(const QByteArray& pcm);

// How alike `heard` is to `sound` where it is most alike, 0 to 1: the normalised correlation of
// the two over the stretch where they overlap at the best alignment. `Whole` takes only
// alignments that hold all of `sound`, measured against all of it: a sound cut short scores the
// part of its energy that was heard. `AnyPart` takes any overlap of 30 ms or more (a sound's
// beginning or end at the edge of `heard`); stretches where `heard` is silent count for nothing.
enum class Overlap { Whole, AnyPart };
double likeness(const std::vector<float>& heard, const std::vector<float>& sound, Overlap overlap,
                int rate);

} // namespace velliper::test
